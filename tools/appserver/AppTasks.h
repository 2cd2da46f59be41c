// The task handlers of the reference server: one entry per root element and action.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <pugixml.hpp>
#include <string>

// What the server saw of one request; echoed by the TEST "echo" task.
struct TRequestInfo {
    std::string Framing;         // "form" or "raw"
    std::string Method;          // operation name
    std::string SessionID;       // the sessionid the request carried
    bool HeaderMethod = false;   // a "method" header was present
    bool HeaderSessionID = false;
    std::string ContentType;
    bool Compressed = false;     // the raw body carried the "gzipv2" marker
    int RemotePort = 0;
};

struct TTaskContext {
    const pugi::xml_node Task;   // the task's root element
    const TRequestInfo& Request;
};

// A handler returns the whole answer text: a result document, "error:..." or "VKT-...".
using TTaskHandler = std::function<std::string(const TTaskContext&)>;

class TTaskTable {
public:
    TTaskTable();
    // Adds or replaces the handler of ARoot/AAction.
    void Register(const std::string& ARoot, const std::string& AAction, TTaskHandler AHandler);
    // Runs the task text; an unknown task or malformed text gives an error answer.
    std::string Run(const std::string& ATaskText, const TRequestInfo& ARequest) const;
    // Tasks of ARoot/AAction are answered through a job that is polled APolls times.
    void SetPolls(const std::string& ARoot, const std::string& AAction, int APolls);
    // The polls set for the task text's root and action (0: answered at once).
    int Polls(const std::string& ATaskText) const;

private:
    std::map<std::string, TTaskHandler> FHandlers;
    std::map<std::string, int> FPolls;
};

// A handler's answer that makes the server reset the connection instead of answering.
inline const std::string DropConnectionAnswer = "\x01drop";
// A handler's answer that makes the server keep the connection open and never answer.
inline const std::string SilentAnswer = "\x01silent";
// SilentAnswer, and from then on the server answers no request at all (it hangs): each is
// still served, but its answer is never sent.
inline const std::string HangAnswer = "\x01hang";
// Prefixed to an answer that the server sends only part of before it stops sending.
inline const std::string CutAnswerMarker = "\x01cut";

// An "error:" answer with a CDATA MESSAGE and the code.
std::string ErrorAnswer(const std::string& AMessage, int ACode = -1);
