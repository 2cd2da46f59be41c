// The client image the reference server publishes: the update settings, the comparison of a
// client's inventory with the image and the download of its files in chunks, with faults.
#include "tools/appserver/PublishTasks.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <sys/stat.h>
#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <chrono>

namespace {

// Raw format adds no indentation or line breaks of its own, which suits both the answers and the
// request log.
std::string Xml(const pugi::xml_node& ANode)
{
    std::ostringstream out;
    ANode.print(out, "", pugi::format_raw);
    return out.str();
}

// One level of a path mask against one name, without regard to case, as the client matches it.
bool MatchesLevel(const QString& AName, const QString& AMask)
{
    // As a wildcard "*.*" would demand a dot in the name; here it also takes names without one, so
    // "HELP\*.*" selects a file "README" too.
    if (AMask == QLatin1String("*.*") || AMask == QLatin1String("*"))
        return true;
    // The converted pattern is anchored at both ends, so the mask has to cover the whole name:
    // "*.SO" takes "core.so" but not "core.so.1".
    const QRegularExpression rx(QRegularExpression::wildcardToRegularExpression(AMask),
                                QRegularExpression::CaseInsensitiveOption);
    return rx.match(AName).hasMatch();
}

struct TImageFile {
    // Keeps the spelling found on disk, while the map key is case-folded; the answers and the
    // paths to open are built from this one.
    QString Name;  // relative, "\" between folders
    qint64 Size = 0;
};

// The files of the image that the masks select, keyed by the case-folded relative name. The same
// walk as the client's inventory: at each level of a mask the files matching that level are
// taken, and folders matching it are entered while levels remain.
void Collect(const QString& ARoot, const QString& ARel, int AIndex, const QStringList& AParts, std::map<QString, TImageFile>& AFiles)
{
    // AIndex has to be a valid level of AParts; the recursion adds one only while a further level
    // exists. A blank level selects nothing, so "HELP\" enters the folder HELP and then takes no
    // file from it.
    const QString& part = AParts.at(AIndex);
    if (part.trimmed().isEmpty())
        return;
    // ARel keeps the protocol's "\" and is turned to "/" only for the disk. The replacement works
    // on a copy because replace() changes the string it is called on.
    const QDir dir(ARel.isEmpty() ? ARoot : ARoot + u'/' + QString(ARel).replace(u'\\', u'/'));
    const QFileInfoList entries = dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& e : entries) {
        if (!MatchesLevel(e.fileName(), part))
            continue;
        const QString rel = ARel.isEmpty() ? e.fileName() : ARel + u'\\' + e.fileName();
        if (e.isDir()) {
            // With "MODULES\*.*" the folder MODULES matches level 0 and is entered for level 1; a
            // folder inside it matches "*.*" as well but no level remains, so its files stay out
            // of the image.
            if (AIndex < AParts.size() - 1)
                Collect(ARoot, rel, AIndex + 1, AParts, AFiles);
        } else if (!rel.endsWith(QLatin1String(".~new"), Qt::CaseInsensitive) && !rel.endsWith(QLatin1String(".~del"), Qt::CaseInsensitive)) {
            // Writing by key makes a file selected by several masks a single entry, since Compare
            // collects all masks into the same map.
            AFiles[rel.toCaseFolded()] = TImageFile{rel, e.size()};
        }
    }
}

// Gives 0 for a file that cannot be opened, which is also the sum of an empty file, so 0 alone
// does not tell a caller which of the two it was.
quint32 SumFile(const QString& APath)
{
    QFile f(APath);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    uLong crc = crc32(0, nullptr, 0);
    // One buffer per thread, kept: a compare sums every file of the image, and a fresh zeroed
    // megabyte for each small file cost more than summing it.
    thread_local QByteArray buffer(1 << 20, Qt::Uninitialized);
    qint64 n;
    // Each call carries on from the running sum, so the result is that of the whole file in one
    // pass, whatever the file's size against the 1 MiB buffer.
    while ((n = f.read(buffer.data(), buffer.size())) > 0)
        crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.constData()), uInt(n));
    return quint32(crc);
}

// The CRC-32 of a published file. Sums are kept, as a server keeps them for what it publishes,
// while the file's size, times and inode stay as they were when it was summed: every compare
// asks for each file of the image.
quint32 FileCRC(const QString& APath)
{
    // All four numbers must match for a kept sum to be used. The change time and inode also catch
    // a file replaced or rewritten with its size and write time put back.
    struct TSum {
        qint64 Size, Inode, WriteNs, ChangeNs;
        quint32 CRC;
    };
    static std::mutex lock;
    static std::map<QString, TSum> sums;
    struct stat st {};
    // A file that cannot be examined gives 0 and leaves the kept sums alone, so the next request
    // tries again.
    if (::stat(QFile::encodeName(APath).constData(), &st) != 0)
        return 0;
    // Seconds and nanoseconds are joined into one number, 2 s and 5 ns giving 2000000005, so two
    // writes within one second can still be told apart.
    const TSum now{qint64(st.st_size), qint64(st.st_ino), qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                   qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec, 0};
    {
        // The lock covers only the lookup and, later, the store. Summing runs outside it so that a
        // large file does not hold up other requests; two threads may then sum the same file, and
        // each stores its own result.
        std::lock_guard guard(lock);
        const auto it = sums.find(APath);
        if (it != sums.end() && it->second.Size == now.Size && it->second.Inode == now.Inode
            && it->second.WriteNs == now.WriteNs && it->second.ChangeNs == now.ChangeNs)
            return it->second.CRC;
    }
    // The stored state is the one read before summing. If the file changes while it is being read,
    // its next state differs from this one and the file is summed again; a state taken afterwards
    // could tie an old sum to new contents.
    TSum sum = now;
    sum.CRC = SumFile(APath);
    std::lock_guard guard(lock);
    sums[APath] = sum;
    return sum.CRC;
}

// The CRC-32 of a file whose first byte a man in the middle changed (the change of Tampered).
quint32 TamperedCRC(const QString& APath)
{
    QFile f(APath);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    QByteArray bytes = f.readAll();
    // Has to be the same change Chunk makes to the first byte at offset 0, or the sum told by
    // Compare would not fit the bytes delivered. Flipping bit 0x20 turns 0x4D into 0x6D, for
    // example.
    if (!bytes.isEmpty())
        bytes[0] = char(bytes[0] ^ 0x20);
    return quint32(crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.constData()), uInt(bytes.size())));
}

// The local time of a file in the form the client's XMLStrToDateTime reads.
std::string XmlTime(const QString& APath)
{
    return QFileInfo(APath).lastModified().toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")).toStdString();
}

// A relative image name from the wire as a path below the root, or empty when it would leave it.
QString ImagePath(const QString& ARoot, const std::string& AName)
{
    // "MODULES\a.bpl" becomes ARoot + "/MODULES/a.bpl". The letter case is kept as received, so on
    // a case-sensitive disk the client has to ask with the spelling Compare gave it.
    QString name = QString::fromStdString(AName).replace(u'\\', u'/');
    // A leading slash or a colon, as in "C:\x", marks a name that is not relative to the root.
    if (name.startsWith(u'/') || name.contains(u':'))
        return QString();
    // Only a part that is exactly ".." is refused; a name such as "a..b" passes.
    for (const QString& part : name.split(u'/', Qt::SkipEmptyParts))
        if (part == QLatin1String(".."))
            return QString();
    return ARoot + u'/' + name;
}

// The "error:" prefix makes this an error answer, and the inner IGNORE_PARAMS names the condition
// the client may waive. AMessage goes into a CDATA section as it is, so it must not contain "]]>".
std::string IgnorableAnswer(const std::string& AMessage)
{
    return "error:<ERROR code=\"120\"><MESSAGE><![CDATA[" + AMessage + "]]></MESSAGE>"
           "<ALTERMSG><![CDATA[Проверка может быть пропущена]]></ALTERMSG>"
           "<IGNORE_PARAMS><IGNORE_PARAMS CODE=\"120\" PARAM=\"CLIENTUPDATE\"/></IGNORE_PARAMS></ERROR>";
}

// The answer marked to stop part-way when the fault is "cut".
std::string Cut(const std::string& AFault, const std::string& AAnswer)
{
    // Only the marker is put in front here; the answer itself stays whole.
    return AFault == "cut" ? CutAnswerMarker + AAnswer : AAnswer;
}

// Answers the three CLIENTUPDATE tasks from one image folder. A client gets the resource
// description from Settings, sends the chosen resource names and its own file list to Compare, and
// fetches each file marked "copy" through repeated calls of Chunk. Each of these handlers calls
// Fault first, which counts and logs the request and names the fault to act out. One object serves
// all requests: after construction only the counters change, under FLock, and the image is read
// from disk anew for each request.
class TPublisher {
public:
    explicit TPublisher(const TPublishOptions& AOptions) : FOptions(AOptions)
    {
        // Made absolute once, so a later change of the working directory does not move the image.
        FRoot = QDir(QString::fromStdString(AOptions.Folder)).absolutePath();
        if (AOptions.ResourcesFile.empty()) {
            FResources = DefaultResourceDescription();
        } else {
            std::ifstream in(AOptions.ResourcesFile, std::ios::binary);
            if (!in)
                throw std::runtime_error("cannot read " + AOptions.ResourcesFile);
            std::ostringstream text;
            text << in.rdbuf();
            FResources = text.str();
        }
        // Parsed at construction so that a bad description stops the registration instead of
        // failing in a later Compare. The text is kept beside the document because Settings sends
        // it on unchanged.
        if (!FResourcesDoc.load_string(FResources.c_str()) || !FResourcesDoc.document_element())
            throw std::runtime_error("the resource description is not XML");
    }

    // Whether the answers about the image file ANAME are changed on their way (--tamper).
    bool Tampered(const QString& AName) const
    {
        // An empty option means no file at all; without this test a request with an empty name
        // would match it.
        return !FOptions.Tamper.empty() && AName.compare(QString::fromStdString(FOptions.Tamper), Qt::CaseInsensitive) == 0;
    }
    quint32 AnsweredCRC(const QString& AName, const QString& APath) const
    {
        return Tampered(AName) ? TamperedCRC(APath) : FileCRC(APath);
    }

    // The fault that applies to this request of AAction, counting it; empty for none.
    // A fault "busy" is served here: the task takes its time, then is answered as without one.
    std::string Fault(const std::string& AAction, const pugi::xml_node& ATask)
    {
        std::string kind;
        {
            // The count, the log line and the choice of fault stay under one lock, so lines of
            // parallel requests do not mix in the log and each request gets its own number.
            std::lock_guard lock(FLock);
            // A new entry starts at 0 and is raised before use, so the first request of an action
            // is number 1, as TPublishFault::Index counts.
            const int count = ++FCounts[AAction];
            if (!FOptions.RequestLog.empty()) {
                std::ofstream log(FOptions.RequestLog, std::ios::app | std::ios::binary);
                log << Xml(ATask) << '\n';
            }
            // The first fault that fits wins, so order matters: with "get_file:error:2" before
            // "get_file:drop", the second request gets the error and the others are dropped. The
            // other way round, the drop would hide the error.
            for (const TPublishFault& f : FOptions.Faults)
                if (f.Action == AAction && (f.Index == 0 || f.Index == count)) {
                    kind = f.Kind;
                    break;
                }
        }
        if (kind == "busy") {
            // Sleeps after the lock is released, otherwise one busy task would stop every other
            // CLIENTUPDATE request in its call of Fault.
            std::this_thread::sleep_for(std::chrono::milliseconds(FOptions.BusyMs));
            kind.clear();
        }
        return kind;
    }

    std::string Settings(const TTaskContext& C)
    {
        const std::string fault = Fault("get_resource_description", C.Task);
        if (fault == "error")
            return ErrorAnswer("Настройки обновления недоступны");
        if (fault == "drop")
            return DropConnectionAnswer;
        if (fault == "silent")
            return SilentAnswer;
        if (fault == "hang")
            return HangAnswer;
        pugi::xml_document doc;
        auto root = doc.append_child("CLIENTUPDATE");
        root.append_attribute("client_resource_description") = FResources.c_str();
        for (const auto& [name, value] : FOptions.Settings)
            root.append_attribute(name.c_str()) = value.c_str();
        if (!FOptions.UpdaterIni.empty()) {
            pugi::xml_document params;
            params.append_child("PARAMS").append_child("ini").text() = FOptions.UpdaterIni.c_str();
            // The PARAMS document is put in as text, so its markup is escaped and the client has
            // to parse the element's content as XML a second time.
            root.append_child("client_updater_params").text() = Xml(params.document_element()).c_str();
        }
        return Cut(fault, Xml(root));
    }

    std::string Compare(const TTaskContext& C)
    {
        const std::string fault = Fault("compare_files", C.Task);
        if (fault == "error")
            return ErrorAnswer("Сравнение файлов не удалось");
        if (fault == "drop")
            return DropConnectionAnswer;
        if (fault == "silent")
            return SilentAnswer;
        if (fault == "hang")
            return HangAnswer;
        // One ignore_exception child of any kind is enough here; the request then goes on to the
        // normal comparison.
        if (fault == "ignorable" && !C.Task.child("ignore_exception"))
            return IgnorableAnswer("Версия клиента не проверена");

        QStringList names;
        for (pugi::xml_node r : C.Task.child("RESOURCE").children("RESOURCE"))
            names << QString::fromUtf8(r.attribute("NAME").as_string());
        // Holds only what the masks of the named resources select. A file the client lists outside
        // those masks is therefore answered with "delete", even if it lies in the image folder.
        std::map<QString, TImageFile> image;
        for (const QString& mask : Masks(names))
            Collect(FRoot, QString(), 0, mask.split(u'\\'), image);

        pugi::xml_document doc;
        auto root = doc.append_child("CLIENTUPDATE");
        // Serves two ends that cannot clash: for a name in the image it means the client's copy is
        // current, for any other name that its deletion is already noted, so a name listed twice
        // is deleted once.
        std::map<QString, bool> seen;
        std::vector<std::string> deletes;
        for (pugi::xml_node f : C.Task.child("FILE").children("FILE")) {
            const QString name = QString::fromUtf8(f.attribute("NAME").as_string());
            const QString key = name.toCaseFolded();
            const auto it = image.find(key);
            if (it == image.end()) {
                if (!seen[key])
                    deletes.push_back(name.toStdString());
                seen[key] = true;
                continue;
            }
            const QString path = FRoot + u'/' + QString(it->second.Name).replace(u'\\', u'/');
            // Size is tested first, so a file of another size is not summed. A missing SIZE reads
            // as -1, which no file has, and so leads to a copy.
            if (f.attribute("SIZE").as_llong(-1) == it->second.Size
                && quint32(f.attribute("CRC").as_ullong(0)) == AnsweredCRC(it->second.Name, path))
                seen[key] = true;
        }
        for (const auto& [key, file] : image) {
            // What is left is new to the client or differs from its copy; both are answered with
            // "copy".
            if (seen[key])
                continue;
            auto e = root.append_child("FILE");
            e.append_attribute("action") = "copy";
            e.append_attribute("NAME") = file.Name.toStdString().c_str();
            e.append_attribute("CRC") = std::to_string(AnsweredCRC(file.Name, FRoot + u'/' + QString(file.Name).replace(u'\\', u'/'))).c_str();
            // Not read by every client: ours shows a download's share of it and checks the room
            // the downloads need ("nosize": an answer without it).
            if (fault != "nosize")
                e.append_attribute("SIZE") = std::to_string(file.Size).c_str();
        }
        if (fault == "escape") {
            // Names that leave the installation folder: the client must refuse the whole answer.
            auto e = root.append_child("FILE");
            e.append_attribute("action") = "delete";
            e.append_attribute("NAME") = "..\\outside.bpl";
        }
        for (const std::string& name : deletes) {
            auto e = root.append_child("FILE");
            e.append_attribute("action") = "delete";
            e.append_attribute("NAME") = name.c_str();
        }
        return Cut(fault, Xml(root));
    }

    std::string Chunk(const TTaskContext& C)
    {
        const std::string fault = Fault("get_file", C.Task);
        if (fault == "error")
            return ErrorAnswer("Ошибка чтения файла на сервере");
        if (fault == "drop")
            return DropConnectionAnswer;
        if (fault == "silent")
            return SilentAnswer;
        if (fault == "hang")
            return HangAnswer;
        const std::string name = C.Task.attribute("file_name").as_string();
        const QString path = ImagePath(FRoot, name);
        QFile file(path);
        // An empty path is a name ImagePath refused; it gets the same answer as a missing file.
        // The test for a plain file also turns away folders, including the root itself for an
        // empty name.
        if (path.isEmpty() || !QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
            return ErrorAnswer("Файл не найден: " + name);
        const long long offset = C.Task.attribute("offset").as_llong(0);
        const long long maxSize = C.Task.attribute("max_size").as_llong(FOptions.ChunkSize);
        const long long size = file.size();
        // The smallest of the client's limit, the server's limit and the rest of the file. With
        // 250000 bytes and both limits 100000, offset 200000 gives 50000; an offset past the end
        // gives a negative rest, raised to 0.
        long long n = std::max(0LL, std::min({maxSize, (long long)FOptions.ChunkSize, size - offset}));
        QByteArray data;
        if (n > 0 && file.seek(offset))
            data = file.read(n);
        // Compare still tells the sum of the real file, so unlike the tampered file this one fails
        // a CRC check. XOR with a value other than 0 is sure to change the byte.
        if (fault == "corrupt" && !data.isEmpty())
            data[0] = char(data[0] ^ 0x5A);
        // Offset 0 is the only chunk holding the file's first byte; later chunks of the same file
        // go out unchanged.
        if (offset == 0 && !data.isEmpty() && Tampered(QString::fromStdString(name)))
            data[0] = char(data[0] ^ 0x20);
        // 200000 + 50000 reaches 250000, so that chunk is the last. An empty file is finished at
        // once, with one chunk of no bytes.
        bool finished = offset + data.size() >= size;
        if (fault == "empty") {
            data.clear();
            finished = false;
        }
        pugi::xml_document doc;
        auto root = doc.append_child("CLIENTUPDATE");
        // Counts the raw bytes, not the longer Base64 text in FILE. With the fault "nofile" it
        // still tells the size of the bytes left out.
        root.append_attribute("part_size") = std::to_string(data.size()).c_str();
        root.append_attribute("finished") = finished ? "1" : "0";
        root.append_attribute("time") = XmlTime(path).c_str();
        if (fault != "nofile")
            root.append_child("FILE").text() = data.toBase64().constData();
        return Cut(fault, Xml(root));
    }

    // The PATH masks of the named resources (case ignored), in document order.
    QStringList Masks(const QStringList& ANames) const
    {
        QStringList masks;
        // The description nests RESOURCE in RESOURCE and ITEM in ITEM: the outer one is a
        // container, the inner ones carry NAME and PATH. Only the first container is read.
        const pugi::xml_node container = FResourcesDoc.document_element().child("RESOURCE");
        for (pugi::xml_node r : container.children("RESOURCE")) {
            if (!ANames.contains(QString::fromUtf8(r.attribute("NAME").as_string()), Qt::CaseInsensitive))
                continue;
            for (pugi::xml_node item : r.child("ITEM").children()) {
                const QString path = QString::fromUtf8(item.attribute("PATH").as_string());
                // Masks shared by several resources are kept once, so Collect does not walk the
                // same folders again. A name the description does not know adds nothing.
                if (!path.isEmpty() && !masks.contains(path, Qt::CaseInsensitive))
                    masks << path;
            }
        }
        return masks;
    }

private:
    TPublishOptions FOptions;
    QString FRoot;
    std::string FResources;
    // Only read after the constructor, which is why Masks uses it without taking FLock.
    pugi::xml_document FResourcesDoc;
    std::mutex FLock;
    // Requests per action since the start, never reset, so a repeated request by the client counts
    // as a further one. Guarded by FLock.
    std::map<std::string, int> FCounts;
};

} // namespace

std::string DefaultResourceDescription()
{
    // Masks reads just NAME and PATH from this; CAPTION and REQUIRED have no effect on the
    // comparison and simply reach the client. A mask without "\" such as "UPDATER" selects files
    // directly in the image folder.
    return "<RESOURCELIST CAPTION=\"Список ресурсов\"><RESOURCE>"
           "<RESOURCE NAME=\"INI\" CAPTION=\"Конфигурация подключения\" REQUIRED=\"0\"><ITEM><ITEM PATH=\"*.INI\"/></ITEM></RESOURCE>"
           "<RESOURCE NAME=\"UPDATER\" CAPTION=\"Обновление клиентской части\" REQUIRED=\"1\"><ITEM><ITEM PATH=\"UPDATER\"/></ITEM></RESOURCE>"
           "<RESOURCE NAME=\"CLIENT\" CAPTION=\"Клиентское приложение\" REQUIRED=\"1\"><ITEM>"
           "<ITEM PATH=\"CLIENTHOST\"/><ITEM PATH=\"*.SO\"/><ITEM PATH=\"*.OCX\"/><ITEM PATH=\"*.BPL\"/>"
           "<ITEM PATH=\"KILLCACHE.BAT\"/><ITEM PATH=\"*.DAT\"/><ITEM PATH=\"MODULES\\*.*\"/></ITEM></RESOURCE>"
           "<RESOURCE NAME=\"HELP\" CAPTION=\"Справочная система\" REQUIRED=\"0\"><ITEM><ITEM PATH=\"HELP\\*.*\"/></ITEM></RESOURCE>"
           "</RESOURCE></RESOURCELIST>";
}

bool ParsePublishArgument(int AArgc, char** AArgs, int& AIndex, TPublishOptions& AOptions)
{
    const std::string arg = AArgs[AIndex];
    // Each switch takes a value, so the last argument cannot be one. AIndex moves only on success
    // and then rests on the value, leaving the step to the next switch to the caller.
    if (AIndex + 1 >= AArgc)
        return false;
    const std::string value = AArgs[AIndex + 1];
    if (arg == "--publish") {
        AOptions.Folder = value;
    } else if (arg == "--resources") {
        AOptions.ResourcesFile = value;
    } else if (arg == "--setting") {
        // Split at the first "=", so "a=b=c" sets "a" to "b=c". A name given again replaces its
        // earlier value.
        const auto eq = value.find('=');
        if (eq == std::string::npos)
            return false;
        AOptions.Settings[value.substr(0, eq)] = value.substr(eq + 1);
    } else if (arg == "--updater-ini") {
        AOptions.UpdaterIni = value;
    } else if (arg == "--chunk") {
        // Text that is no number reads as 0 and is raised to 1; a limit of 0 would give chunks
        // without bytes, and a download would not advance.
        AOptions.ChunkSize = std::max(1, std::atoi(value.c_str()));
    } else if (arg == "--busy-ms") {
        AOptions.BusyMs = std::max(0, std::atoi(value.c_str()));
    } else if (arg == "--request-log") {
        AOptions.RequestLog = value;
    } else if (arg == "--tamper") {
        AOptions.Tamper = value;
    } else if (arg == "--fault") {
        TPublishFault fault;
        std::stringstream in(value);
        std::getline(in, fault.Action, ':');
        std::getline(in, fault.Kind, ':');
        std::string index;
        // The third part is optional: "get_file:drop:3" hits the third request only, while
        // "get_file:drop" leaves Index at 0 and hits every one.
        if (std::getline(in, index))
            fault.Index = std::atoi(index.c_str());
        if (fault.Action.empty() || fault.Kind.empty())
            return false;
        AOptions.Faults.push_back(fault);
    } else {
        return false;
    }
    ++AIndex;
    return true;
}

void RegisterPublishTasks(TTaskTable& ATable, const TPublishOptions& AOptions)
{
    if (AOptions.Folder.empty())
        return;
    // The three handlers share this object and keep it alive as long as the table holds them;
    // sharing it also gives them common counters. The constructor may throw, in which case nothing
    // has been registered yet.
    auto publisher = std::make_shared<TPublisher>(AOptions);
    ATable.Register("CLIENTUPDATE", "get_resource_description", [publisher](const TTaskContext& C) { return publisher->Settings(C); });
    ATable.Register("CLIENTUPDATE", "compare_files", [publisher](const TTaskContext& C) { return publisher->Compare(C); });
    ATable.Register("CLIENTUPDATE", "get_file", [publisher](const TTaskContext& C) { return publisher->Chunk(C); });
    for (const TPublishFault& f : AOptions.Faults)
        if (f.Kind == "job")
            ATable.SetPolls("CLIENTUPDATE", f.Action, 2);
}
