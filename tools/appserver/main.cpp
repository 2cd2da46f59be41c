// The reference application server program: appserver [--host H] [--port N] [--drop] [--status CODE]
// [--delay MS] [--cut-at BYTES] [--corba-port N [--corba-ssl CAFILE KEYFILE]] [--publish DIR ...] (PublishTasks.h).
// Port 0 picks a free port; the chosen port is printed as "listening on port N", the CORBA one as
// "corba port N". KEYFILE is a PEM file with the server's certificate and key; with it the CORBA
// endpoint speaks only SSL and requires a client certificate that chains to CAFILE.
#include "tools/appserver/AppServer.h"
#include "tools/appserver/CorbaEndpoint.h"
#include "tools/appserver/PublishTasks.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

namespace {
TAppServer* Server = nullptr;
void OnSignal(int) { if (Server) Server->Stop(); }
}

int main(int argc, char** argv)
{
    std::string host = "127.0.0.1";
    int port = 0;
    TFaults faults;
    TCorbaEndpointOptions corba;
    bool withCorba = false;
    TPublishOptions publish;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--host" && hasValue) host = argv[++i];
        else if (arg == "--port" && hasValue) port = std::atoi(argv[++i]);
        else if (arg == "--drop") faults.Drop = true;
        else if (arg == "--status" && hasValue) faults.Status = std::atoi(argv[++i]);
        else if (arg == "--delay" && hasValue) faults.DelayMs = std::atoi(argv[++i]);
        else if (arg == "--cut-at" && hasValue) faults.CutAtBytes = std::atoll(argv[++i]);
        else if (arg == "--corba-port" && hasValue) { withCorba = true; corba.Port = std::atoi(argv[++i]); }
        else if (arg == "--corba-ssl" && i + 2 < argc) { corba.CAFile = argv[++i]; corba.KeyFile = argv[++i]; }
        else if (ParsePublishArgument(argc, argv, i, publish)) continue;
        else {
            std::fprintf(stderr, "usage: appserver [--host H] [--port N] [--drop] [--status CODE] [--delay MS] [--cut-at BYTES]\n"
                                 "       [--corba-port N [--corba-ssl CAFILE KEYFILE]]\n"
                                 "       [--publish DIR [--resources FILE] [--setting NAME=VALUE] [--updater-ini TEXT]\n"
                                 "        [--chunk N] [--fault ACTION:KIND[:N]] [--request-log FILE]]\n");
            return 2;
        }
    }
    TAppServer server(faults);
    try {
        RegisterPublishTasks(server.Tasks(), publish);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "appserver: %s\n", e.what());
        return 1;
    }
    const int bound = server.Bind(host, port);
    if (bound < 0) {
        std::fprintf(stderr, "appserver: cannot listen on %s:%d\n", host.c_str(), port);
        return 1;
    }
    corba.Host = host;
    TCorbaEndpoint endpoint(server.Tasks());
    if (withCorba) {
        try {
            std::printf("corba port %d\n", endpoint.Start(corba));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "appserver: %s\n", e.what());
            return 1;
        }
    }
    Server = &server;
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGINT, OnSignal);
    std::printf("listening on port %d\n", bound);
    std::fflush(stdout);
    server.Serve();
    return 0;
}
