// The reference server's CORBA endpoint: the services SessionProvider, DataSetProvider and
// TransactEngine under those object keys (reachable by corbaloc), answering from the same task
// table as the HTTP side, over IIOP or, with certificates, only over SSL.
#pragma once

#include "tools/appserver/AppTasks.h"

#include <memory>
#include <string>

struct TCorbaEndpointOptions {
    std::string Host = "127.0.0.1";
    int Port = 0;          // 0 picks a free port
    std::string CAFile;    // SSL: the authorities a client's certificate must chain to
    std::string KeyFile;   // SSL: PEM with the server's certificate and its key; empty: plain IIOP
};

class TCorbaEndpoint {
public:
    explicit TCorbaEndpoint(TTaskTable& ATasks);
    ~TCorbaEndpoint();
    // Starts serving on the ORB's own threads and returns the port. Raises std::runtime_error.
    int Start(const TCorbaEndpointOptions& AOptions);
    void Stop();

private:
    struct TState;
    std::unique_ptr<TState> FState;
};
