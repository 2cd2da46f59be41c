// Sessions, users and the test tasks of jobs, errors, batches, messages and fetches.
#include "tools/appserver/SessionTasks.h"

#include "tools/appserver/KernelTasks.h"

#include <QCryptographicHash>
#include <QString>
#include <iconv.h>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <vector>

namespace {

struct TUser {
    std::string Password;
    bool CanOverwrite = true;
    bool Exclusive = true; // a second log-in finds the first session (not so for "nobody")
    std::string NewDigest; // set by a log-in with a new password
    std::string Expired;   // a password log-in fails with code 99 and this text until a new password is set
};

// The test certificate: serial number, issuer, encoded blob and the user it belongs to.
const char* const CertSN = "5A01";
const char* const CertIssuerSN = "CN=Test CA";
const char* const CertBlob = "TUlJQ1Rlc3RDZXJ0aWZpY2F0ZQ==";
const char* const CertUser = "certuser";

std::mutex Lock;
std::map<std::string, TUser> Users = {
    {"nobody", {"", true, false, "", ""}},
    {"tester", {"secret", true, true, "", ""}},
    {"Иванов", {"Пароль-1", true, true, "", ""}},
    {"single", {"single", false, true, "", ""}},
    {"changer", {"старый", true, true, "", ""}},
    {CertUser, {"", true, true, "", ""}},
    // Users whose password has expired: with the rules of a new password between braces, and without.
    {"expired", {"старый", true, false, "", "Срок действия пароля истек.{Новый пароль должен отличаться от старого}"}},
    {"expiredplain", {"старый", true, false, "", "Срок действия пароля истек."}},
};
std::map<long long, std::string> Sessions; // session number -> user
std::set<long long> ClosedSessions;        // closed at the server while the client still holds them
long long NextSession = 5000;
std::map<std::string, int> Tallies;
std::map<std::string, int> FlakyRuns;

std::string Xml(const pugi::xml_node& ANode)
{
    std::ostringstream out;
    ANode.print(out, "", pugi::format_raw);
    return out.str();
}

std::string Attr(const pugi::xml_node& ANode, const char* AName)
{
    return ANode.attribute(AName).as_string();
}

std::vector<std::string> Split(const std::string& AText, char ASeparator)
{
    std::vector<std::string> parts;
    if (AText.empty())
        return parts;
    std::stringstream in(AText);
    std::string part;
    while (std::getline(in, part, ASeparator))
        parts.push_back(part);
    return parts;
}

// "ver3:" + MD5 (upper-case hex) of the password in windows-1251, as a Windows client sends it.
std::string Digest(const std::string& AUtf8)
{
    std::string bytes;
    iconv_t cd = iconv_open("WINDOWS-1251", "UTF-8");
    if (cd != iconv_t(-1)) {
        std::string in = AUtf8;
        std::string out(in.size() * 2 + 4, '\0');
        char* src = in.data();
        char* dst = out.data();
        size_t left = in.size(), room = out.size();
        if (iconv(cd, &src, &left, &dst, &room) != size_t(-1))
            bytes.assign(out.data(), out.size() - room);
        iconv_close(cd);
    }
    const QByteArray hash = QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Md5);
    return "ver3:" + hash.toHex().toUpper().toStdString();
}

// The user of a log-in name; Latin letters compare without regard to case.
std::map<std::string, TUser>::iterator FindUser(const std::string& AName)
{
    auto lower = [](std::string AText) {
        for (char& c : AText)
            if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
        return AText;
    };
    for (auto it = Users.begin(); it != Users.end(); ++it)
        if (lower(it->first) == lower(AName))
            return it;
    return Users.end();
}

bool HasSession(const std::string& AUser)
{
    for (const auto& s : Sessions)
        if (s.second == AUser)
            return true;
    return false;
}

std::string OpenSession(const std::string& AUser)
{
    // A new log-in of an exclusive user replaces the old session.
    if (Users[AUser].Exclusive)
        for (auto it = Sessions.begin(); it != Sessions.end();)
            it = it->second == AUser ? Sessions.erase(it) : std::next(it);
    const long long id = NextSession++;
    Sessions[id] = AUser;
    pugi::xml_document doc;
    auto root = doc.append_child("SESSIONPROVIDER");
    root.append_attribute("SESSION_ID") = std::to_string(id).c_str();
    root.append_attribute("USER_NAME") = AUser.c_str();
    return Xml(root);
}

std::string CheckSessions(const TTaskContext& C)
{
    std::lock_guard lock(Lock);
    std::string user = Attr(C.Task, "LOGIN");
    if (user.empty() && Attr(C.Task, "CERTSN") == CertSN)
        user = CertUser;
    const auto it = FindUser(user);
    const bool exists = it != Users.end() && it->second.Exclusive && HasSession(it->first);
    const bool overwrite = it == Users.end() || it->second.CanOverwrite;
    return std::string("<SESSIONPROVIDER session_already_exists=\"") + (exists ? "1" : "0")
        + "\" can_overwrite_session=\"" + (overwrite ? "1" : "0") + "\"/>";
}

std::string Login(const TTaskContext& C)
{
    std::lock_guard lock(Lock);
    const auto it = FindUser(Attr(C.Task, "LOGIN"));
    if (it == Users.end()
        || (it->second.NewDigest.empty() ? Digest(it->second.Password) : it->second.NewDigest) != Attr(C.Task, "PASSWORD"))
        return ErrorAnswer("Неверное имя пользователя или пароль", 2);
    if (!C.Task.attribute("BUDGET_ID") || !C.Task.attribute("CURDATE"))
        return ErrorAnswer("Не указан бюджет или рабочая дата", 3);
    const std::string newPassword = Attr(C.Task, "NEW_PASSWORD");
    if (!it->second.Expired.empty() && newPassword.empty())
        return ErrorAnswer(it->second.Expired, 99);
    if (!newPassword.empty()) {
        it->second.NewDigest = newPassword;
        it->second.Expired.clear();
    }
    return OpenSession(it->first);
}

bool CertValid(const pugi::xml_node& ATask, const char* ABlobAttr)
{
    return Attr(ATask, ABlobAttr) == CertBlob;
}

std::string CrtLogin(const TTaskContext& C)
{
    std::lock_guard lock(Lock);
    if (!CertValid(C.Task, "CERTIFICATE") || Attr(C.Task, "CERTSN") != CertSN || Attr(C.Task, "CERTISSUERSN") != CertIssuerSN)
        return ErrorAnswer("Сертификат не зарегистрирован", 4);
    // The test key "signs" a phrase by writing it backwards.
    const std::string phrase = Attr(C.Task, "KEYPHRASE");
    if (phrase.empty() || Attr(C.Task, "SIGNEDPHRASE") != std::string(phrase.rbegin(), phrase.rend()))
        return ErrorAnswer("Подпись не совпадает", 5);
    return OpenSession(CertUser);
}

std::string Logout(const TTaskContext& C)
{
    std::lock_guard lock(Lock);
    const long long id = C.Task.attribute("SESSION_ID").as_llong(-1);
    if (!Sessions.erase(id))
        return ErrorAnswer("Сессия " + std::to_string(id) + " не найдена", 7);
    return "<SESSIONPROVIDER/>";
}

// The ignore markers of a task: "id" or "id:param" each.
std::set<std::string> Markers(const pugi::xml_node& ATask)
{
    std::set<std::string> markers;
    for (const pugi::xml_node m : ATask.children("ignore_exception")) {
        std::string text = Attr(m, "id");
        if (m.attribute("param"))
            text += ":" + Attr(m, "param");
        markers.insert(text);
    }
    return markers;
}

// An ignorable error with conditions codes[i]/params[i] (attributes "codes" and "params", comma
// separated) and code; answered once the task carries a marker for every condition (or, without
// conditions with a code, for the error's own code).
std::string Ignorable(const TTaskContext& C)
{
    const std::vector<std::string> codes = Split(Attr(C.Task, "codes"), ',');
    std::vector<std::string> params = Split(Attr(C.Task, "params"), ',');
    params.resize(codes.size());
    const int code = C.Task.attribute("code").as_int(-1);
    const std::set<std::string> markers = Markers(C.Task);
    std::set<std::string> ids;
    for (const std::string& m : markers)
        ids.insert(m.substr(0, m.find(':')));
    bool accepted = true;
    bool anyCode = false;
    for (const std::string& c : codes) {
        if (c.empty())
            continue;
        anyCode = true;
        accepted = accepted && ids.count(c);
    }
    if (!anyCode)
        accepted = ids.count(std::to_string(code)) > 0;
    if (accepted) {
        std::string list;
        for (const std::string& m : markers)
            list += (list.empty() ? "" : ";") + m;
        return "<RESULT accepted=\"1\" markers=\"" + list + "\"/>";
    }
    std::string answer = "error:<ERROR code=\"" + std::to_string(code) + "\"><MESSAGE><![CDATA[" + Attr(C.Task, "message")
        + "]]></MESSAGE><ALTERMSG><![CDATA[Подробности]]></ALTERMSG><IGNORE_PARAMS>";
    for (size_t i = 0; i < codes.size(); ++i)
        answer += "<IGNORE_PARAMS CODE=\"" + codes[i] + "\" PARAM=\"" + params[i] + "\"/>";
    return answer + "</IGNORE_PARAMS></ERROR>";
}

// Fails the first time for its key, answers afterwards.
std::string Flaky(const TTaskContext& C)
{
    const std::string key = Attr(C.Task, "key");
    std::lock_guard lock(Lock);
    if (FlakyRuns[key]++ == 0)
        return ErrorAnswer("Сбой задания " + key, 11);
    return "<RESULT key=\"" + key + "\"/>";
}

std::string Messages(const TTaskContext& C)
{
    std::string answer = "<RESULT><WARNINGS>";
    for (const std::string& w : Split(Attr(C.Task, "warnings"), '|'))
        answer += "<W><![CDATA[" + w + "]]></W>";
    answer += "</WARNINGS><HINTS>";
    for (const std::string& h : Split(Attr(C.Task, "hints"), '|'))
        answer += "<H><![CDATA[" + h + "]]></H>";
    return answer + "</HINTS><DATA value=\"1\"/></RESULT>";
}

std::string Fetch(const TTaskContext& C)
{
    const std::string provider = Attr(C.Task, "providerName");
    if (provider == "CITIES")
        return "<DATASETFETCH recordCount=\"3\" fieldCount=\"2\" rowCount=\"3\" headerCount=\"1\" deletedCount=\"2\" "
               "dataVersion=\"12.5\" finished=\"1\"><HEADER><![CDATA[Города]]></HEADER><DELETED><![CDATA[7;8]]></DELETED>"
               "<RESULT><![CDATA[Москва;1\nТверь;2\nКлин;3]]></RESULT></DATASETFETCH>";
    if (provider == "BADCOUNT" || provider == "HUGECOUNT") {
        const char* count = provider == "BADCOUNT" ? "-1" : "2000000000";
        return std::string("<DATASETFETCH recordCount=\"1\" fieldCount=\"") + count + "\" rowCount=\"" + count
            + "\" headerCount=\"0\" deletedCount=\"0\" dataVersion=\"1\" finished=\"1\"><RESULT><![CDATA[a;b]]></RESULT></DATASETFETCH>";
    }
    return KernelFetch(C);
}

// Closes at the server every session of the user LOGIN (as a time-out or an administrator would);
// the client learns of it from its next task.
std::string CloseSessions(const TTaskContext& C)
{
    std::lock_guard lock(Lock);
    const auto user = FindUser(Attr(C.Task, "LOGIN"));
    int closed = 0;
    for (auto it = Sessions.begin(); it != Sessions.end();) {
        if (user != Users.end() && it->second == user->first) {
            ClosedSessions.insert(it->first);
            it = Sessions.erase(it);
            ++closed;
        } else {
            ++it;
        }
    }
    return "<TEST closed=\"" + std::to_string(closed) + "\"/>";
}

} // namespace

std::string ClosedSessionAnswer(const std::string& ASessionID, const std::string& ATask)
{
    if (ASessionID.empty())
        return std::string();
    {
        std::lock_guard lock(Lock);
        char* end = nullptr;
        const long long id = std::strtoll(ASessionID.c_str(), &end, 10);
        if (end == ASessionID.c_str() || *end || !ClosedSessions.count(id))
            return std::string();
    }
    // Tasks that need no session (the login dialog's and the log-in and log-out themselves) pass.
    pugi::xml_document doc;
    if (doc.load_string(ATask.c_str())) {
        const std::string root = doc.document_element().name();
        if (root == "PUBLIC" || root == "SESSIONPROVIDER")
            return std::string();
    }
    return ErrorAnswer("Сессия была закрыта сервером", SessionClosedCode);
}

void TallyArrival(const std::string& AKey)
{
    std::lock_guard lock(Lock);
    ++Tallies[AKey];
}

int TallyCount(const std::string& AKey)
{
    std::lock_guard lock(Lock);
    return Tallies[AKey];
}

void RegisterSessionTasks(TTaskTable& ATable)
{
    ATable.Register("SESSIONPROVIDER", "check_sessions_count", CheckSessions);
    ATable.Register("SESSIONPROVIDER", "login", Login);
    ATable.Register("SESSIONPROVIDER", "crtlogin", CrtLogin);
    ATable.Register("SESSIONPROVIDER", "logout", Logout);
    ATable.Register("PUBLIC", "verify_cert", [](const TTaskContext& C) {
        if (!CertValid(C.Task, "cert") || Attr(C.Task, "signFormat") != "0")
            return ErrorAnswer("Сертификат недействителен", 6);
        return std::string("<PUBLIC valid=\"1\"/>");
    });
    // The number of arrivals counted for `key`.
    ATable.Register("TEST", "close_sessions", CloseSessions);
    ATable.Register("TEST", "tally", [](const TTaskContext& C) {
        return "<TALLY count=\"" + std::to_string(TallyCount(Attr(C.Task, "key"))) + "\"/>";
    });
    ATable.Register("TEST", "ignorable", Ignorable);
    ATable.Register("TEST", "flaky", Flaky);
    ATable.Register("TEST", "messages", Messages);
    ATable.Register("DATASETFETCH", "fetch", Fetch);
    // A batch: each sub-task runs in turn; a failed one stops the batch, the rest are not run.
    const TTaskTable* table = &ATable;
    ATable.Register("TASK", "", [table](const TTaskContext& C) {
        pugi::xml_document out;
        auto root = out.append_child("TASK");
        bool failed = false;
        for (const pugi::xml_node sub : C.Task.children()) {
            if (sub.type() != pugi::node_element || std::string(sub.name()) == "ignore_exception")
                continue;
            auto item = root.append_child(sub.name());
            item.append_attribute("tag") = Attr(sub, "tag").c_str();
            if (failed)
                continue;
            const std::string answer = table->Run(Xml(sub), C.Request);
            if (answer.rfind("error:", 0) == 0) {
                failed = true;
                item.append_attribute("completed") = "false";
                item.append_child("errStr").append_child(pugi::node_cdata).set_value(answer.substr(6).c_str());
            } else {
                item.append_attribute("completed") = "true";
            }
        }
        return Xml(root);
    });
}
