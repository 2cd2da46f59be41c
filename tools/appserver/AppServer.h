// The reference application server: the client's HTTP framing over cpp-httplib, jobs, and faults.
#pragma once

#include "tools/appserver/AppTasks.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace httplib {
class Server;
struct Request;
struct Response;
}

// Faults applied to every request (the URL path can ask for the same per request; see AppServer.cpp).
struct TFaults {
    bool Drop = false;     // reset the connection without an answer
    int Status = 0;        // answer this status code instead
    int DelayMs = 0;       // wait before answering
    long long CutAtBytes = 0; // a "cut" answer stops after this many bytes (0: half of it)
};

class TAppServer {
public:
    explicit TAppServer(const TFaults& AFaults = TFaults());
    ~TAppServer();
    TTaskTable& Tasks() { return FTasks; }
    // Binds AHost:APort (0 picks a free port) and returns the port; -1 on failure.
    int Bind(const std::string& AHost, int APort);
    // Serves until Stop.
    void Serve();
    void Stop();

private:
    struct TJob {
        std::string Result;
        int PollsLeft = 0;
        bool Cancelled = false;
        int Steps = 0; // work amount reported by the status; 0: "0 of 1" until done
    };

    void Handle(const httplib::Request& ARequest, httplib::Response& AResponse);
    bool ApplyPathFaults(const httplib::Request& ARequest, httplib::Response& AResponse);
    std::string Dispatch(const std::string& AMethod, const std::map<std::string, std::string>& AFields,
                         const std::string& ATask, const TRequestInfo& AInfo);
    int StartJob(const std::string& ATask, const TRequestInfo& AInfo, int APolls);
    void DropConnection(int ARemotePort);
    // Holds a request's thread until the server stops (at most ten minutes).
    void WaitForStop();

    TFaults FFaults;
    TTaskTable FTasks;
    std::unique_ptr<httplib::Server> FServer;
    int FPort = 0;
    std::mutex FLock;
    std::condition_variable FBarrierChanged;
    std::map<std::string, int> FBarriers;
    std::map<int, TJob> FJobs;
    int FNextJob = 1;
    std::atomic<bool> FStopping{false};
    // A fault "hang" has happened: no answer goes out any more.
    std::atomic<bool> FHung{false};
};
