// The reference application server. Requests are POSTs to any path, in either framing:
//   form: fields method, sessionid and the operation's own (task, job_id, provider_name);
//   raw:  headers method and sessionid, the body is the task (possibly "gzipv2"-compressed).
// Answers to tasks that carry zip_result="1" are compressed. The URL path may ask for faults,
// segment by segment, before the request is served:
//   /status/<code>            answer that status code
//   /redirect/<n>/<code>      answer <code> with a Location (spaces around it) to the same path
//                             with n-1, until n is 0
//   /drop                     reset the connection without an answer
//   /delay/<ms>               wait before answering
//   /barrier/<name>/<count>   wait until <count> requests named <name> have arrived (10 s at most)
//   /tally/<key>              count the request's arrival under <key> (task TEST "tally" reads it)
// A publish fault "silent" or "cut" (PublishTasks.h) holds the connection open without an answer,
// or without the rest of one, until the server stops; after a fault "hang" every request is held
// so (still served, its answer never sent).
// A task with polls="n" is answered as a job that completes after n status polls; with steps="1"
// too, its status counts the polls as steps of the work.
#include "tools/appserver/AppServer.h"

#include "server/compression/CompressionUtils.h"
#include "tools/appserver/KernelTasks.h"
#include "tools/appserver/LoginTasks.h"
#include "tools/appserver/SessionTasks.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <algorithm>
#include <chrono>
#include <sstream>
#include <thread>
#include <vector>

namespace {

std::vector<std::string> PathSegments(const std::string& APath)
{
    std::vector<std::string> result;
    std::stringstream in(APath);
    std::string part;
    while (std::getline(in, part, '/'))
        if (!part.empty())
            result.push_back(part);
    return result;
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A name or value of a form body: "%XX" is a byte and "+" a blank, as form encoding writes them.
std::string FormDecode(const std::string& AText)
{
    std::string out;
    for (size_t i = 0; i < AText.size(); ++i) {
        if (AText[i] == '+') {
            out += ' ';
            continue;
        }
        if (AText[i] == '%' && i + 2 < AText.size()) {
            const int hi = HexValue(AText[i + 1]), lo = HexValue(AText[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += char(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += AText[i];
    }
    return out;
}

std::map<std::string, std::string> ParseForm(const std::string& ABody)
{
    std::map<std::string, std::string> fields;
    std::stringstream in(ABody);
    std::string pair;
    while (std::getline(in, pair, '&')) {
        const auto eq = pair.find('=');
        if (eq == std::string::npos)
            fields[FormDecode(pair)] = std::string();
        else
            fields[FormDecode(pair.substr(0, eq))] = FormDecode(pair.substr(eq + 1));
    }
    return fields;
}

bool WantsZip(const std::string& ATask)
{
    pugi::xml_document doc;
    return doc.load_string(ATask.c_str()) && std::string(doc.document_element().attribute("zip_result").as_string()) == "1";
}

int TaskPolls(const std::string& ATask)
{
    pugi::xml_document doc;
    return doc.load_string(ATask.c_str()) ? doc.document_element().attribute("polls").as_int(0) : 0;
}

} // namespace

TAppServer::TAppServer(const TFaults& AFaults)
    : FFaults(AFaults), FServer(std::make_unique<httplib::Server>())
{
    RegisterKernelTasks(FTasks);
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { Handle(req, res); };
    FServer->Post(R"(/.*)", handler);
    FServer->Get(R"(/.*)", handler);
    FServer->set_keep_alive_max_count(1000000);
    // Headers and body go out in two writes: without TCP_NODELAY the body of every answer on a
    // reused connection waits for the client's delayed acknowledgement (about 40 ms).
    FServer->set_tcp_nodelay(true);
    FServer->set_payload_max_length(size_t(1) << 30);
    RegisterSessionTasks(FTasks);
    RegisterLoginTasks(FTasks, DefaultLoginTable());
}

TAppServer::~TAppServer() = default;

int TAppServer::Bind(const std::string& AHost, int APort)
{
    FPort = APort == 0 ? FServer->bind_to_any_port(AHost) : (FServer->bind_to_port(AHost, APort) ? APort : -1);
    return FPort;
}

void TAppServer::Serve()
{
    FServer->listen_after_bind();
}

void TAppServer::Stop()
{
    // Also called from a signal handler: only the flag, which the held requests poll.
    FStopping = true;
    FServer->stop();
}

void TAppServer::WaitForStop()
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    while (!FStopping && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

void TAppServer::DropConnection(int ARemotePort)
{
    // The handler has no socket of its own: find the accepted socket of that peer and disconnect it,
    // which resets the TCP connection (the client sees "connection reset").
    for (int fd = 3; fd < 65536; ++fd) {
        sockaddr_in peer{}, local{};
        socklen_t len = sizeof peer;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || peer.sin_family != AF_INET)
            continue;
        len = sizeof local;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0)
            continue;
        if (ntohs(peer.sin_port) == ARemotePort && ntohs(local.sin_port) == FPort) {
            sockaddr unspec{};
            unspec.sa_family = AF_UNSPEC;
            connect(fd, &unspec, sizeof unspec);
            return;
        }
    }
}

bool TAppServer::ApplyPathFaults(const httplib::Request& ARequest, httplib::Response& AResponse)
{
    const std::vector<std::string> parts = PathSegments(ARequest.path);
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string& p = parts[i];
        if (p == "drop") {
            DropConnection(ARequest.remote_port);
            return true;
        }
        if (p == "status" && i + 1 < parts.size()) {
            AResponse.status = std::stoi(parts[i + 1]);
            AResponse.set_content("status " + parts[i + 1], "text/plain");
            return true;
        }
        if (p == "tally" && i + 1 < parts.size()) {
            TallyArrival(parts[++i]);
            continue;
        }
        if (p == "delay" && i + 1 < parts.size()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(parts[i + 1])));
            ++i;
            continue;
        }
        if (p == "barrier" && i + 2 < parts.size()) {
            std::unique_lock lock(FLock);
            const std::string name = parts[i + 1];
            const int count = std::stoi(parts[i + 2]);
            ++FBarriers[name];
            FBarrierChanged.notify_all();
            FBarrierChanged.wait_for(lock, std::chrono::seconds(10), [&] { return FBarriers[name] >= count; });
            i += 2;
            continue;
        }
        if (p == "redirect" && i + 2 < parts.size()) {
            const int left = std::stoi(parts[i + 1]);
            if (left > 0) {
                std::string path;
                for (size_t k = 0; k < parts.size(); ++k)
                    path += "/" + (k == i + 1 ? std::to_string(left - 1) : parts[k]);
                AResponse.status = std::stoi(parts[i + 2]);
                AResponse.set_header("Location", "  http://127.0.0.1:" + std::to_string(FPort) + path + "  ");
                AResponse.set_content("moved", "text/plain");
                return true;
            }
            i += 2;
            continue;
        }
    }
    return false;
}

void TAppServer::Handle(const httplib::Request& ARequest, httplib::Response& AResponse)
{
    if (FFaults.DelayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(FFaults.DelayMs));
    if (FFaults.Drop) {
        DropConnection(ARequest.remote_port);
        return;
    }
    if (FFaults.Status > 0) {
        AResponse.status = FFaults.Status;
        AResponse.set_content("status " + std::to_string(FFaults.Status), "text/plain");
        return;
    }
    if (ApplyPathFaults(ARequest, AResponse))
        return;

    TRequestInfo info;
    info.RemotePort = ARequest.remote_port;
    info.ContentType = ARequest.get_header_value("Content-Type");
    info.HeaderMethod = ARequest.has_header("method");
    info.HeaderSessionID = ARequest.has_header("sessionid");
    std::map<std::string, std::string> fields;
    std::string task;
    if (info.ContentType.rfind("application/x-www-form-urlencoded", 0) == 0) {
        info.Framing = "form";
        fields = ParseForm(ARequest.body);
        info.Method = fields["method"];
        info.SessionID = fields["sessionid"];
        task = fields["task"];
    } else {
        info.Framing = "raw";
        info.Method = ARequest.get_header_value("method");
        info.SessionID = ARequest.get_header_value("sessionid");
        QByteArray body = QByteArray::fromStdString(ARequest.body);
        info.Compressed = body.startsWith(GzipMarker);
        try {
            DecompressBytes(body);
        } catch (const std::exception& e) {
            AResponse.set_content(ErrorAnswer(std::string("Bad compressed body: ") + e.what()), "text/plain; charset=utf-8");
            return;
        }
        task = body.toStdString();
    }

    std::string answer = Dispatch(info.Method, fields, task, info);
    if (answer == DropConnectionAnswer) {
        DropConnection(ARequest.remote_port);
        return;
    }
    if (answer == HangAnswer)
        FHung = true;
    if (answer == SilentAnswer || FHung) {
        // A server that took the request and hangs: nothing more on this connection.
        WaitForStop();
        DropConnection(ARequest.remote_port);
        return;
    }
    const bool cut = answer.rfind(CutAnswerMarker, 0) == 0;
    if (cut)
        answer.erase(0, CutAnswerMarker.size());
    if (!task.empty() && WantsZip(task)) {
        const QByteArray packed = CompressPayload(QByteArray::fromStdString(answer));
        answer.assign(packed.constData(), size_t(packed.size()));
    }
    if (cut) {
        // The whole length is announced, part of the body goes out, then nothing.
        const size_t sent = FFaults.CutAtBytes > 0 ? std::min(size_t(FFaults.CutAtBytes), answer.size()) : answer.size() / 2;
        auto body = std::make_shared<std::string>(std::move(answer));
        AResponse.set_content_provider(body->size(), "text/plain; charset=utf-8",
                                       [this, body, sent](size_t AOffset, size_t, httplib::DataSink& ASink) {
                                           if (AOffset < sent)
                                               return ASink.write(body->data() + AOffset, sent - AOffset);
                                           WaitForStop();
                                           return false;
                                       });
        return;
    }
    AResponse.set_content(answer, "text/plain; charset=utf-8");
}

int TAppServer::StartJob(const std::string& ATask, const TRequestInfo& AInfo, int APolls)
{
    std::string result = FTasks.Run(ATask, AInfo);
    std::lock_guard lock(FLock);
    const int id = FNextJob++;
    pugi::xml_document doc;
    const bool steps = doc.load_string(ATask.c_str()) && doc.document_element().attribute("steps").as_bool(false);
    // Without "steps" the status is 0 of 1 until the job is done; with it the work amount is the
    // number of polls and every poll one step further.
    FJobs[id] = TJob{std::move(result), APolls, false, steps ? APolls : 0};
    return id;
}

std::string TAppServer::Dispatch(const std::string& AMethod, const std::map<std::string, std::string>& AFields,
                                 const std::string& ATask, const TRequestInfo& AInfo)
{
    auto field = [&](const char* AName) {
        const auto it = AFields.find(AName);
        return it == AFields.end() ? std::string() : it->second;
    };
    if (AMethod == "job_process" || AMethod == "job_start") {
        const std::string closed = ClosedSessionAnswer(AInfo.SessionID, ATask);
        if (!closed.empty())
            return closed;
    }
    if (AMethod == "job_process") {
        const int polls = std::max(TaskPolls(ATask), FTasks.Polls(ATask));
        if (polls > 0)
            return "job started:" + std::to_string(StartJob(ATask, AInfo, polls));
        return FTasks.Run(ATask, AInfo);
    }
    if (AMethod == "job_start")
        return "<JOB job_id=\"" + std::to_string(StartJob(ATask, AInfo, TaskPolls(ATask))) + "\"/>";
    if (AMethod == "job_get_status" || AMethod == "job_fetch" || AMethod == "job_cancel") {
        const int id = std::atoi(field("job_id").c_str());
        std::lock_guard lock(FLock);
        const auto it = FJobs.find(id);
        if (AMethod == "job_cancel") {
            if (it == FJobs.end())
                return "<JOB ok=\"0\"/>";
            it->second.Cancelled = true;
            return "<JOB ok=\"1\"/>";
        }
        if (it == FJobs.end())
            return ErrorAnswer("Unknown job " + std::to_string(id));
        if (AMethod == "job_fetch")
            return it->second.Cancelled ? ErrorAnswer("Задание отменено", 9) : it->second.Result;
        // A cancelled job reports itself complete.
        TJob& job = it->second;
        const bool done = job.PollsLeft <= 0 || job.Cancelled;
        const int amount = job.Steps > 0 ? job.Steps : 1;
        const std::string total = std::to_string(amount);
        const std::string step = std::to_string(done ? amount : job.Steps > 0 ? job.Steps - job.PollsLeft : 0);
        if (!done)
            --job.PollsLeft;
        return "<JOB><status global_work_amount=\"" + total + "\" global_completion_status=\"" + step
            + "\" global_task_name=\"job\" local_work_amount=\"1\" local_completion_status=\""
            + (done ? "1" : "0") + "\" local_task_name=\"step\"/></JOB>";
    }
    if (AMethod == "get_metadata") {
        // Providers with metadata of their own answer through the METADATA task.
        pugi::xml_document request;
        auto task = request.append_child("METADATA");
        task.append_attribute("action") = "get";
        task.append_attribute("provider_name") = field("provider_name").c_str();
        std::ostringstream text;
        task.print(text, "", pugi::format_raw);
        const std::string own = FTasks.Run(text.str(), AInfo);
        if (own.rfind("error:", 0) != 0)
            return own;
        return "<METADATA><fields><f type=\"0\" name=\"NAME\" len=\"40\" scale=\"0\"/>"
               "<f type=\"2\" name=\"ID\" len=\"0\" scale=\"0\"/></fields><header/><params>"
               "<p type=\"1\" name=\"DATE\" len=\"0\" scale=\"0\"/></params></METADATA>";
    }
    return ErrorAnswer("Unknown method " + AMethod);
}
