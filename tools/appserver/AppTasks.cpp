// Task handlers of the reference server: sessions and test tasks. Later tasks register here too.
#include "tools/appserver/AppTasks.h"

#include <QByteArray>
#include <atomic>
#include <sstream>

namespace {

// Answers tasks that arrive as XML text: the root element's name and its action attribute are
// joined into a key, and the handler stored under that key produces the whole answer text. Run
// parses, looks up and calls; Polls builds the same key to read a separate table of poll counts.
// The constructor fills in the session and TEST handlers, and other code adds its own through
// Register. Both tables are plain maps without a lock, so Register and SetPolls must not overlap
// with Run or Polls on another thread.
std::string Xml(const pugi::xml_node& ANode)
{
    std::ostringstream out;
    ANode.print(out, "", pugi::format_raw);
    return out.str();
}

std::string Cdata(const std::string& AText)
{
    // A "]]>" inside the text is split over two sections.
    std::string result = "<![CDATA[";
    std::string::size_type pos = 0, hit;
    while ((hit = AText.find("]]>", pos)) != std::string::npos) {
        // For "a]]>b" the hit is at 1: the first section ends after "a]]", the next one opens with
        // ">", and pos moves to 4 so that "b" is added last.
        result += AText.substr(pos, hit - pos) + "]]]]><![CDATA[>";
        pos = hit + 3;
    }
    return result + AText.substr(pos) + "]]>";
}

// Shared by login and crtlogin, so an id is not given twice in one run: the first caller gets
// 1000, the next 1001. Atomic because handlers may run on several threads.
std::atomic<long long> NextSessionID{1000};

// An absent attribute reads as an empty string, so handlers cannot tell it from an empty one.
std::string Attr(const pugi::xml_node& ANode, const char* AName)
{
    return ANode.attribute(AName).as_string();
}

} // namespace

std::string ErrorAnswer(const std::string& AMessage, int ACode)
{
    return "error:<ERROR code=\"" + std::to_string(ACode) + "\"><MESSAGE>" + Cdata(AMessage) + "</MESSAGE></ERROR>";
}

TTaskTable::TTaskTable()
{
    Register("SESSIONPROVIDER", "check_sessions_count", [](const TTaskContext&) {
        return std::string("<SESSIONPROVIDER session_already_exists=\"0\" can_overwrite_session=\"1\"/>");
    });
    Register("SESSIONPROVIDER", "login", [](const TTaskContext& C) {
        pugi::xml_document doc;
        auto root = doc.append_child("SESSIONPROVIDER");
        root.append_attribute("SESSION_ID") = std::to_string(NextSessionID++).c_str();
        root.append_attribute("USER_NAME") = Attr(C.Task, "LOGIN").c_str();
        return Xml(root);
    });
    Register("SESSIONPROVIDER", "crtlogin", [](const TTaskContext& C) {
        pugi::xml_document doc;
        auto root = doc.append_child("SESSIONPROVIDER");
        root.append_attribute("SESSION_ID") = std::to_string(NextSessionID++).c_str();
        root.append_attribute("USER_NAME") = Attr(C.Task, "LOGIN").c_str();
        return Xml(root);
    });
    Register("SESSIONPROVIDER", "logout", [](const TTaskContext&) { return std::string("<SESSIONPROVIDER/>"); });

    // What the server saw of the request, with the task's own attributes ("tag" included).
    Register("TEST", "echo", [](const TTaskContext& C) {
        pugi::xml_document doc;
        auto root = doc.append_child("ECHO");
        const TRequestInfo& r = C.Request;
        root.append_attribute("framing") = r.Framing.c_str();
        root.append_attribute("method") = r.Method.c_str();
        root.append_attribute("sessionid") = r.SessionID.c_str();
        root.append_attribute("hdr_method") = r.HeaderMethod ? "1" : "0";
        root.append_attribute("hdr_sessionid") = r.HeaderSessionID ? "1" : "0";
        root.append_attribute("content_type") = r.ContentType.c_str();
        root.append_attribute("compressed") = r.Compressed ? "1" : "0";
        root.append_attribute("port") = r.RemotePort;
        root.append_attribute("tag") = Attr(C.Task, "tag").c_str();
        // The length in bytes of the task as printed again, which can differ from the text
        // received, for example in whitespace between attributes.
        root.append_attribute("task_size") = static_cast<unsigned>(Xml(C.Task).size());
        root.append_child("TASK").append_child(pugi::node_cdata).set_value(Xml(C.Task).c_str());
        return Xml(root);
    });
    // A base64 chunk of `size` bytes of a fixed pattern.
    Register("TEST", "chunk", [](const TTaskContext& C) {
        const int size = C.Task.attribute("size").as_int(100000);
        QByteArray data(size, '\0');
        // 31 is odd, so the pattern runs through all 256 byte values before it repeats: 7, 38, 69
        // and so on.
        for (int i = 0; i < size; ++i)
            data[i] = char((i * 31 + 7) & 0xFF);
        // Base64 has no "]", so the text needs no splitting. The size attribute counts the raw
        // bytes: 100000 of them become 133336 characters.
        return "<CHUNK size=\"" + std::to_string(size) + "\"><![CDATA[" + data.toBase64().toStdString() + "]]></CHUNK>";
    });
    // The attribute `text` as the whole answer.
    Register("TEST", "text", [](const TTaskContext& C) { return Attr(C.Task, "text"); });
    // An error answer with `message` and `code`.
    Register("TEST", "error", [](const TTaskContext& C) {
        return ErrorAnswer(Attr(C.Task, "message"), C.Task.attribute("code").as_int(-1));
    });
}

void TTaskTable::Register(const std::string& ARoot, const std::string& AAction, TTaskHandler AHandler)
{
    FHandlers[ARoot + "/" + AAction] = std::move(AHandler);
}

std::string TTaskTable::Run(const std::string& ATaskText, const TRequestInfo& ARequest) const
{
    pugi::xml_document doc;
    if (!doc.load_string(ATaskText.c_str()) || !doc.document_element())
        return ErrorAnswer("Bad task document");
    // A handle into doc, valid until Run returns; a handler must not keep it.
    const pugi::xml_node task = doc.document_element();
    const std::string key = std::string(task.name()) + "/" + task.attribute("action").as_string();
    const auto it = FHandlers.find(key);
    if (it == FHandlers.end())
        return ErrorAnswer("Unknown task " + key);
    try {
        return it->second(TTaskContext{task, ARequest});
    } catch (const std::exception& e) {
        // Turns a handler's standard exception into an error answer with code -1; other exception
        // types pass to the caller.
        return ErrorAnswer(e.what());
    }
}

void TTaskTable::SetPolls(const std::string& ARoot, const std::string& AAction, int APolls)
{
    FPolls[ARoot + "/" + AAction] = APolls;
}

int TTaskTable::Polls(const std::string& ATaskText) const
{
    pugi::xml_document doc;
    // With no polls set the text is not parsed at all. Malformed text gives 0 here and its error
    // answer from Run.
    if (FPolls.empty() || !doc.load_string(ATaskText.c_str()) || !doc.document_element())
        return 0;
    const pugi::xml_node task = doc.document_element();
    const auto it = FPolls.find(std::string(task.name()) + "/" + task.attribute("action").as_string());
    return it == FPolls.end() ? 0 : it->second;
}
