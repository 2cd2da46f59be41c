// The reference server's CORBA endpoint: servants of our IDL on omniORB's INS POA (object keys
// equal to the service names), jobs of their own, answers compressed as over HTTP.
#include "tools/appserver/CorbaEndpoint.h"

#include "server/compression/CompressionUtils.h"
#include "srvlink/SrvLink.hh"

#include <omniORB4/sslContext.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>

namespace {

// Serves task requests over CORBA by passing their text to the shared task table and returning the
// answers as byte sequences. TCorbaEndpoint::Start chooses a port, creates the ORB and activates
// the servants held in TState; Stop ends the ORB before those servants are freed. A task is
// answered directly or as a job, whose answer is computed when the job starts and then kept while
// status calls count its polls down. Calls can arrive on several ORB threads, so the job map and
// its counter are used under FLock.
KsSrvLink::Bytes ToBytes(const std::string& AData)
{
    KsSrvLink::Bytes result;
    result.length(CORBA::ULong(AData.size()));
    if (!AData.empty())
        std::memcpy(result.get_buffer(), AData.data(), AData.size());
    return result;
}

std::string FromBytes(const KsSrvLink::Bytes& AData)
{
    // Built from pointer and length, so zero bytes inside compressed data are kept.
    return std::string(reinterpret_cast<const char*>(AData.get_buffer()), AData.length());
}

// The node points into ADoc, which the caller has to keep alive. Text that does not parse gives a
// null node, whose attributes read as their defaults, so WantsZip then says false and TaskPolls 0.
pugi::xml_node Root(pugi::xml_document& ADoc, const std::string& ATask)
{
    return ADoc.load_string(ATask.c_str()) ? ADoc.document_element() : pugi::xml_node();
}

bool WantsZip(const std::string& ATask)
{
    pugi::xml_document doc;
    return std::string(Root(doc, ATask).attribute("zip_result").as_string()) == "1";
}

// Reads the count from the task's own "polls" attribute; the counts set with TTaskTable::SetPolls
// are not consulted here.
int TaskPolls(const std::string& ATask)
{
    pugi::xml_document doc;
    return Root(doc, ATask).attribute("polls").as_int(0);
}

std::string Zipped(const std::string& AAnswer, bool AZip)
{
    if (!AZip)
        return AAnswer;
    const QByteArray packed = CompressPayload(QByteArray::fromStdString(AAnswer));
    return std::string(packed.constData(), size_t(packed.size()));
}

// The header flags and the port keep their defaults, so the echo task reports "0" for them over
// CORBA.
TRequestInfo Info(const char* AMethod, CORBA::ULong ASession)
{
    TRequestInfo info;
    info.Framing = "iiop";
    info.Method = AMethod;
    info.SessionID = std::to_string(ASession);
    return info;
}

// Builds four parallel sequences in which index i describes one field. They are sized first
// because writing by index does not grow a sequence. An empty list gives four empty sequences.
KsSrvLink::FieldDefs Fields(std::initializer_list<std::tuple<int, const char*, int, int>> AFields)
{
    KsSrvLink::FieldDefs defs;
    const auto n = CORBA::ULong(AFields.size());
    defs.types.length(n);
    defs.names.length(n);
    defs.lengths.length(n);
    defs.scales.length(n);
    CORBA::ULong i = 0;
    for (const auto& [type, name, length, scale] : AFields) {
        defs.types[i] = type;
        defs.names[i] = ToBytes(name);
        defs.lengths[i] = length;
        defs.scales[i] = scale;
        ++i;
    }
    return defs;
}

class TSessionProviderServant : public POA_KsSrvLink::SessionProvider {
public:
    CORBA::Boolean Ping(CORBA::ULong) override { return true; }
};

class TDataSetProviderServant : public POA_KsSrvLink::DataSetProvider {
public:
    // The same metadata the HTTP side answers for "get_metadata".
    KsSrvLink::Metadata* GetMetadata(CORBA::ULong, const KsSrvLink::Bytes&) override
    {
        // The caller of a servant method owns the returned object: the ORB sends it and then
        // deletes it, so it has to come from new.
        auto* result = new KsSrvLink::Metadata;
        result->fields = Fields({{0, "NAME", 40, 0}, {2, "ID", 0, 0}});
        result->header = Fields({});
        result->params = Fields({{1, "DATE", 0, 0}});
        return result;
    }
};

class TTransactEngineServant : public POA_KsSrvLink::TransactEngine {
public:
    explicit TTransactEngineServant(TTaskTable& ATasks) : FTasks(ATasks) {}

    KsSrvLink::Bytes* Process(CORBA::ULong ASession, const KsSrvLink::Bytes& ATask) override
    {
        TRequestInfo info = Info("job_process", ASession);
        QByteArray body = QByteArray::fromStdString(FromBytes(ATask));
        // Tested before DecompressBytes, which works on body in place.
        info.Compressed = body.startsWith(GzipMarker);
        try {
            DecompressBytes(body);
        } catch (const std::exception& e) {
            // Sent unpacked: without a readable task there is no zip_result to go by.
            return new KsSrvLink::Bytes(ToBytes(ErrorAnswer(std::string("Bad compressed body: ") + e.what())));
        }
        const std::string task = body.toStdString();
        const int polls = TaskPolls(task);
        // With polls="2" the task becomes a job and the answer is, for example, "job started:1";
        // the number is what GetJobStatus and FetchResult expect. Without polls the task's own
        // answer is returned at once.
        std::string answer = polls > 0 ? "job started:" + std::to_string(Start(task, info, polls)) : FTasks.Run(task, info);
        return new KsSrvLink::Bytes(ToBytes(Zipped(answer, WantsZip(task))));
    }
    CORBA::Long StartJob(CORBA::ULong ASession, const KsSrvLink::Bytes& ATask) override
    {
        const std::string task = FromBytes(ATask);
        // Makes a job even when polls is 0; its first status call then reports it as done.
        return Start(task, Info("job_start", ASession), TaskPolls(task));
    }
    KsSrvLink::JobStatus* GetJobStatus(CORBA::ULong, CORBA::Long AJob) override
    {
        // Held to the end because job is a reference into FJobs.
        std::lock_guard lock(FLock);
        TJob& job = Find(AJob);
        // Taken before the countdown, so a job with 2 polls reports 0 twice and 1 on the third
        // call. The counter stops at 0.
        const bool done = job.PollsLeft <= 0;
        if (!done)
            --job.PollsLeft;
        auto* status = new KsSrvLink::JobStatus;
        status->globalWorkAmount = 1;
        status->globalCompletionStatus = done ? 1 : 0;
        status->globalTaskName = ToBytes("job");
        status->localWorkAmount = 1;
        status->localCompletionStatus = done ? 1 : 0;
        status->localTaskName = ToBytes("step");
        return status;
    }
    CORBA::Boolean CancelJob(CORBA::ULong, CORBA::Long AJob) override
    {
        std::lock_guard lock(FLock);
        const auto it = FJobs.find(AJob);
        if (it == FJobs.end())
            return false;
        it->second.Cancelled = true;
        return true;
    }
    // An unknown job gives an error answer here, while GetJobStatus raises an exception. The entry
    // stays in the map, so the same result can be fetched again.
    KsSrvLink::Bytes* FetchResult(CORBA::ULong, CORBA::Long AJob) override
    {
        std::lock_guard lock(FLock);
        const auto it = FJobs.find(AJob);
        if (it == FJobs.end())
            return new KsSrvLink::Bytes(ToBytes(ErrorAnswer("Unknown job " + std::to_string(AJob))));
        return new KsSrvLink::Bytes(ToBytes(Zipped(it->second.Result, it->second.Zip)));
    }

private:
    struct TJob {
        std::string Result;
        int PollsLeft = 0;
        bool Zip = false;
        bool Cancelled = false;
    };

    // Runs the task before taking the lock, so a slow task does not hold up calls about other
    // jobs. The job enters the map with its result complete, and APolls merely sets how many
    // status calls report it as unfinished.
    int Start(const std::string& ATask, const TRequestInfo& AInfo, int APolls)
    {
        std::string result = FTasks.Run(ATask, AInfo);
        std::lock_guard lock(FLock);
        const int id = FNextJob++;
        FJobs[id] = TJob{std::move(result), APolls, WantsZip(ATask), false};
        return id;
    }
    // The caller must hold FLock for as long as it uses the reference. An unknown number reaches
    // the client as a CORBA system exception.
    TJob& Find(CORBA::Long AJob)
    {
        const auto it = FJobs.find(AJob);
        if (it == FJobs.end())
            throw CORBA::BAD_PARAM(0, CORBA::COMPLETED_NO);
        return it->second;
    }

    TTaskTable& FTasks;
    std::mutex FLock;
    std::map<int, TJob> FJobs;
    int FNextJob = 1;
};

// Binds to port 0, for which the system picks a free port, reads that number back and closes the
// socket so the ORB can bind to it. Gives -1 if binding or reading back fails.
int FreePort(const std::string& AHost)
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    inet_pton(AF_INET, AHost.c_str(), &addr.sin_addr);
    socklen_t len = sizeof addr;
    int port = -1;
    if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    close(s);
    return port;
}

} // namespace

// The ORB calls these servants through plain pointers, so it must be shut down before this object
// is destroyed; the endpoint's destructor does that through Stop.
struct TCorbaEndpoint::TState {
    TTaskTable& Tasks;
    CORBA::ORB_var Orb;
    TSessionProviderServant SessionProvider;
    TDataSetProviderServant DataSetProvider;
    TTransactEngineServant TransactEngine;
    explicit TState(TTaskTable& ATasks) : Tasks(ATasks), TransactEngine(ATasks) {}
};

TCorbaEndpoint::TCorbaEndpoint(TTaskTable& ATasks) : FState(std::make_unique<TState>(ATasks)) {}

TCorbaEndpoint::~TCorbaEndpoint() { Stop(); }

int TCorbaEndpoint::Start(const TCorbaEndpointOptions& AOptions)
{
    const bool ssl = !AOptions.KeyFile.empty();
    // A free port is picked here and handed to the ORB; another program may take it in between,
    // so a few are tried.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const int port = AOptions.Port > 0 ? AOptions.Port : FreePort(AOptions.Host);
        const std::string endpoint = std::string(ssl ? "giop:ssl:" : "giop:tcp:") + AOptions.Host + ":" + std::to_string(port);
        std::vector<std::pair<std::string, std::string>> values = {
            {"endPoint", endpoint}, {"traceLevel", "0"}, {"giopMaxMsgSize", "268435456"}};
        if (ssl) {
            values.push_back({"sslCAFile", AOptions.CAFile});
            values.push_back({"sslKeyFile", AOptions.KeyFile});
            values.push_back({"sslKeyPassword", ""});
            // A client must present a certificate that verifies against sslCAFile, otherwise the
            // handshake fails.
            values.push_back({"sslVerifyMode", "peer,fail"});
        }
        // Holds pointers into the strings of values, which therefore must stay unchanged until
        // ORB_init returns.
        std::vector<const char*> flat;
        for (const auto& [name, value] : values) {
            flat.push_back(name.c_str());
            flat.push_back(value.c_str());
        }
        // ORB_init reads the array as name and value pairs, so the end mark is a pair of nulls.
        flat.push_back(nullptr);
        flat.push_back(nullptr);
        try {
            int argc = 0;
            char* argv[] = {nullptr};
            FState->Orb = CORBA::ORB_init(argc, argv, "omniORB4", reinterpret_cast<const char* (*)[2]>(flat.data()));
            CORBA::Object_var object = FState->Orb->resolve_initial_references("omniINSPOA");
            PortableServer::POA_var poa = PortableServer::POA::_narrow(object);
            auto activate = [&](const char* AKey, PortableServer::Servant AServant) {
                PortableServer::ObjectId_var id = PortableServer::string_to_ObjectId(AKey);
                poa->activate_object_with_id(id, AServant);
            };
            activate("SessionProvider", &FState->SessionProvider);
            activate("DataSetProvider", &FState->DataSetProvider);
            activate("TransactEngine", &FState->TransactEngine);
            PortableServer::POAManager_var manager = poa->the_POAManager();
            // A new POA manager holds requests back until it is activated. Doing this last means
            // that all three objects exist when the first request is served.
            manager->activate();
            return port;
        } catch (const CORBA::Exception& e) {
            // Nil if ORB_init itself failed. Otherwise the ORB is destroyed before the next try,
            // since ORB_init would hand back the existing one with its old endpoint.
            if (!CORBA::is_nil(FState->Orb)) {
                try {
                    FState->Orb->destroy();
                } catch (...) {
                }
                FState->Orb = CORBA::ORB::_nil();
            }
            // A fixed port gets a single try, as repeating it would ask for the same port. With a
            // free port the fifth failure is raised, so the loop ends by returning or throwing.
            if (AOptions.Port > 0 || attempt == 4)
                throw std::runtime_error(std::string("CORBA endpoint ") + endpoint + ": " + e._name());
        }
    }
    return -1;
}

void TCorbaEndpoint::Stop()
{
    // Covers an endpoint that was not started and a second Stop, such as the destructor's after an
    // explicit one.
    if (CORBA::is_nil(FState->Orb))
        return;
    try {
        // Waits for running calls to finish, so Stop must not be called from inside a servant's
        // method.
        FState->Orb->shutdown(true);
        FState->Orb->destroy();
    } catch (...) {
    }
    FState->Orb = CORBA::ORB::_nil();
}
