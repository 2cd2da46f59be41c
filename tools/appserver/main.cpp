// The reference application server program: appserver [--host H] [--port N] [--drop] [--status CODE]
// [--delay MS] [--cut-at BYTES] [--corba-port N [--corba-ssl CAFILE KEYFILE]] [--publish DIR ...] (PublishTasks.h)
// [--login-table FILE] (the login dialog's years and budgets, LoginTasks.h) [--job ROOT:ACTION:POLLS]
// (every such task answered as a job that completes after POLLS status polls).
// Port 0 picks a free port; the chosen port is printed as "listening on port N", the CORBA one as
// "corba port N". KEYFILE is a PEM file with the server's certificate and key; with it the CORBA
// endpoint speaks only SSL and requires a client certificate that chains to CAFILE.
#include "tools/appserver/AppServer.h"
#include "tools/appserver/CorbaEndpoint.h"
#include "tools/appserver/LoginTasks.h"
#include "tools/appserver/PublishTasks.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#ifndef KS_VERSION_TEXT
// Turns the command line into transport faults, task registrations and endpoint options, then runs
// one TAppServer until it is stopped. The order in main matters: tasks and poll counts are in the
// server's task table before the HTTP port is bound, and the CORBA endpoint works from that same
// table. The port lines are printed after binding, because a caller that asked for port 0 learns
// the number from them. Exit status is 0 for a normal end or an information option, 1 when setting
// up fails and 2 for a wrong command line.
#define KS_VERSION_TEXT "unknown"
#endif

namespace {
// A signal handler gets no argument but the signal number, so it can reach the server only through
// a global. Null until main has bound the port, which is why OnSignal tests it.
TAppServer* Server = nullptr;
void OnSignal(int) { if (Server) Server->Stop(); }

// Printed on standard output ahead of Help for --help, and alone on standard error for a wrong
// argument. A new option has to be entered here, in Help and in the parsing chain of main; nothing
// ties the three together.
const char Usage[] =
    "usage: appserver [--host H] [--port N] [--drop] [--status CODE] [--delay MS] [--cut-at BYTES]\n"
    "       [--corba-port N [--corba-ssl CAFILE KEYFILE]]\n"
    "       [--publish DIR [--resources FILE] [--setting NAME=VALUE] [--updater-ini TEXT]\n"
    "        [--chunk N] [--fault ACTION:KIND[:N]] [--busy-ms MS] [--request-log FILE] [--tamper NAME]]\n"
    "       [--login-table FILE] [--job ROOT:ACTION:POLLS ...]\n";

const char Help[] =
    "\n"
    "The reference application server of the budget-accounting client: a development, test and\n"
    "try-out server, not a production one. It answers the client's tasks over HTTP (and over IIOP\n"
    "with --corba-port): anonymous sessions, jobs, errors and, with --publish, the client update\n"
    "(the update settings, the comparison of a client installation with the published folder and\n"
    "its files in base64 chunks). It prints \"listening on port N\" (and \"corba port N\") on\n"
    "standard output once it accepts connections, and ends on SIGTERM or SIGINT.\n"
    "\n"
    "Options:\n"
    "  --host H              address to listen on (default 127.0.0.1)\n"
    "  --port N              HTTP port; 0 (the default) picks a free one\n"
    "  --corba-port N        also serve the tasks over IIOP on port N (0 picks one)\n"
    "  --corba-ssl CA KEY    the IIOP endpoint speaks only SSL: KEY is a PEM file with the server's\n"
    "                        certificate and key; clients must present a certificate that chains to CA\n"
    "  --publish DIR         publish DIR as the client image (what the updater brings over)\n"
    "  --resources FILE      resource description XML (default: the built-in one)\n"
    "  --setting NAME=VALUE  add an attribute to the update settings, e.g. client_update_type_default=2\n"
    "  --updater-ini TEXT    publish a separate update server's INI text\n"
    "  --chunk N             largest chunk of a file in bytes (default 100000)\n"
    "  --request-log FILE    record every CLIENTUPDATE task received, one line each\n"
    "  --fault ACTION:KIND[:N]  spoil every (or the N-th) answer of ACTION: error, ignorable, drop,\n"
    "                        job, nofile, empty, corrupt, escape, nosize (no SIZE in a compare\n"
    "                        answer), silent (never answer), hang (never answer this or any later\n"
    "                        request), cut (stop part-way through the answer), busy (compute the\n"
    "                        task for --busy-ms before answering)\n"
    "  --busy-ms MS          how long a task with the fault busy computes (default 60000)\n"
    "  --cut-at BYTES        where a cut answer stops (default: half the answer)\n"
    "  --tamper NAME         change the published file NAME on its way as a man in the middle would:\n"
    "                        its bytes and the CRC-32 the compare answers give it, together\n"
    "  --login-table FILE    the login dialog's years, budgets and password rules (default: built in)\n"
    "  --job ROOT:ACTION:POLLS  answer every task ROOT with that action (DOCUMENT:load) as a server\n"
    "                        job that completes after POLLS status polls\n"
    "  --drop, --status CODE, --delay MS   transport faults: drop connections, answer with an HTTP\n"
    "                        status, delay each answer\n"
    "  --help, /?            this text;  --version  the version\n"
    "\n"
    "Example: appserver --port 8080 --publish /srv/client-image\n"
    "then set URL=http://127.0.0.1:8080/ in section HTTP of the client's Vkt2Clnt.ini.\n";
}

int main(int argc, char** argv)
{
    std::string host = "127.0.0.1";
    int port = 0;
    TFaults faults;
    TCorbaEndpointOptions corba;
    // A flag of its own, since port 0 is a valid request for a free port and cannot mean "no
    // CORBA". --corba-ssl without --corba-port only stores the two file names and starts nothing.
    bool withCorba = false;
    TPublishOptions publish;
    std::string loginTable;
    std::vector<std::string> jobs;
    // A branch with a value moves i onto that value, and the loop's ++i then steps to the next
    // option. With "--port 8080 --drop", i = 1 takes argv[2] and the next round starts at i = 3
    // with --drop.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h" || arg == "/?") {
            std::printf("%s%s", Usage, Help);
            return 0;
        }
        if (arg == "--version") {
            std::printf("appserver %s\n", KS_VERSION_TEXT);
            return 0;
        }
        // False for the last argument. A valued option standing last therefore matches none of the
        // branches with hasValue and ends in the usage error, unless one of the two Parse
        // functions accepts it.
        const bool hasValue = i + 1 < argc;
        if (arg == "--host" && hasValue) host = argv[++i];
        else if (arg == "--port" && hasValue) port = std::atoi(argv[++i]);
        else if (arg == "--drop") faults.Drop = true;
        else if (arg == "--status" && hasValue) faults.Status = std::atoi(argv[++i]);
        else if (arg == "--delay" && hasValue) faults.DelayMs = std::atoi(argv[++i]);
        else if (arg == "--job" && hasValue) jobs.push_back(argv[++i]);
        else if (arg == "--cut-at" && hasValue) faults.CutAtBytes = std::atoll(argv[++i]);
        else if (arg == "--corba-port" && hasValue) { withCorba = true; corba.Port = std::atoi(argv[++i]); }
        else if (arg == "--corba-ssl" && i + 2 < argc) { corba.CAFile = argv[++i]; corba.KeyFile = argv[++i]; }
        else if (ParsePublishArgument(argc, argv, i, publish)) continue;
        else if (ParseLoginArgument(argc, argv, i, loginTable)) continue;
        else {
            std::fprintf(stderr, "%s(--help tells more)\n", Usage);
            return 2;
        }
    }
    // Built only after the whole command line is read, because the faults are handed over in the
    // constructor.
    TAppServer server(faults);
    try {
        // Called with or without --publish; without it the options keep their defaults. The login
        // tasks are registered here only when a table file was named.
        RegisterPublishTasks(server.Tasks(), publish);
        if (!loginTable.empty())
            RegisterLoginTasks(server.Tasks(), LoadLoginTable(loginTable));
        for (const std::string& job : jobs) {
            // DOCUMENT:load:3 gives first = 8 and last = 13, so the root is DOCUMENT, the action
            // is the 4 characters from position 9, load, and polls is 3.
            const size_t first = job.find(':'), last = job.rfind(':');
            // Without the npos test, last + 1 would wrap to 0 and the whole text would be read as
            // the count. Text that is no number gives 0, which the next check refuses.
            const int polls = last == std::string::npos ? 0 : std::atoi(job.c_str() + last + 1);
            // first == last means a single colon, as in DOCUMENT:3, where the action is lacking.
            if (first == std::string::npos || first == last || polls <= 0)
                throw std::runtime_error("--job wants ROOT:ACTION:POLLS, not " + job);
            server.Tasks().SetPolls(job.substr(0, first), job.substr(first + 1, last - first - 1), polls);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "appserver: %s\n", e.what());
        return 1;
    }
    const int bound = server.Bind(host, port);
    if (bound < 0) {
        std::fprintf(stderr, "appserver: cannot listen on %s:%d\n", host.c_str(), port);
        return 1;
    }
    // Taken over after parsing, so --host applies to both endpoints wherever it stands on the
    // command line.
    corba.Host = host;
    // Declared after server and so destroyed before it, while the task table it was given still
    // exists. Without --corba-port it is never started.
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
    // Output to a pipe is held in a buffer, so without the flush a script waiting for the port
    // would see nothing while Serve runs. The CORBA line goes out with it.
    std::fflush(stdout);
    server.Serve();
    return 0;
}
