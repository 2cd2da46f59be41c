// Reading the answer of one exchange: the status line and header fields (folded and repeated
// lines joined), then the body as the headers frame it.
#include "server/http/HTTPLib_WinHttp.Answer.h"

#include "server/http/HTTPLib_WinHttp.Wire.h"

#include <algorithm>

namespace HTTPLib_WinHttp {

namespace {

// The most header lines an answer may have.
constexpr int MaxHeaderLines = 1000;

// Null when no field has the name; ReadAnswer tells a missing Content-Length by it. The first
// match is the only one, as repeated fields were joined while reading.
QByteArray FieldValue(const QList<THeaderField>& AFields, const char* AName)
{
    for (const THeaderField& f : AFields)
        if (f.Name.compare(AName, Qt::CaseInsensitive) == 0)
            return f.Value;
    return QByteArray();
}

// True when the comma-separated list AValue holds AToken (without regard to case).
bool HasToken(const QByteArray& AValue, const char* AToken)
{
    for (const QByteArray& part : AValue.split(','))
        if (part.trimmed().compare(AToken, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Each round takes a size line, that many bytes and the empty line after them; size 0 ends the
// rounds.
void ReadChunkedBody(TWire& AWire, QByteArray& ABody)
{
    QByteArray line;
    for (;;) {
        AWire.ReadLine(line);
        const qsizetype extension = line.indexOf(';');
        bool ok = false;
        // The size is hexadecimal and ends at an extension: "1a;x=y" gives 26.
        const qint64 size = (extension < 0 ? line : line.left(extension)).trimmed().toLongLong(&ok, 16);
        if (!ok || size < 0)
            FailInvalidAnswer("chunk size " + line);
        if (size == 0)
            break;
        // Tested before the chunk is read: with a limit of 100 and 90 bytes held, a chunk of 10
        // passes and one of 11 fails.
        if (ABody.size() + size > AWire.MaxBodySize())
            throw Exception(HttpBodyTooLargeMessage());
        AWire.ReadInto(ABody, size);
        AWire.ReadLine(line);
        if (!line.isEmpty())
            FailInvalidAnswer("chunk end " + line);
    }
    // The trailer's fields are dropped but must be read, since Exchange keeps a connection only
    // when no bytes are left on it.
    do // the trailer, up to its empty line
        AWire.ReadLine(line);
    while (!line.isEmpty());
}

} // namespace

bool ReadAnswer(TWire& AWire, bool AHead, TExchangeAnswer& AAnswer)
{
    QByteArray line, reason;
    QList<THeaderField> fields;
    int code = 0;
    bool http10 = false;
    do { // interim answers (1xx) are skipped
        AWire.ReadLine(line);
        // "HTTP/1.1 200 OK"
        bool ok = false;
        // The size is tested before the indexes: the code stands at 9 to 11, the reason from 13.
        // "HTTP/1.1 204" has just 12 characters and passes with an empty reason.
        if (line.startsWith("HTTP/1.") && line.size() >= 12 && line[8] == ' ' && (line.size() == 12 || line[12] == ' '))
            code = line.mid(9, 3).toInt(&ok);
        if (!ok)
            FailInvalidAnswer("status line " + line);
        http10 = line[7] == '0';
        reason = line.mid(13);
        // Fields of an interim answer must not mix with those of the final one.
        fields.clear();
        for (;;) {
            AWire.ReadLine(line);
            if (line.isEmpty())
                break;
            if (fields.size() >= MaxHeaderLines)
                FailInvalidAnswer("too many header lines");
            if (line[0] == ' ' || line[0] == '\t') { // a folded line continues the value before it
                if (fields.isEmpty())
                    FailInvalidAnswer("header line " + line);
                fields.last().Value += ' ' + line.trimmed();
                continue;
            }
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed(), value = line.mid(colon + 1).trimmed();
            // A repeated header becomes one line, as Qt's own reply joins them.
            auto same = std::find_if(fields.begin(), fields.end(),
                                     [&](const THeaderField& f) { return f.Name.compare(name, Qt::CaseInsensitive) == 0; });
            // The first spelling of the name stays: "A: 1" and "a: 2" give "A: 1, 2". Cookies are
            // parted by a line feed because a comma may stand inside one, as in an Expires date.
            if (same == fields.end())
                fields.append({name, value});
            else
                same->Value += (name.compare("set-cookie", Qt::CaseInsensitive) == 0 ? "\n" : ", ") + value;
        }
    } while (code >= 100 && code < 200);

    QByteArray& body = AAnswer.Body;
    bool toEnd = false;
    const QByteArray length = FieldValue(fields, "Content-Length");
    // The order matters: these answers have no body even when a length is stated, and chunked wins
    // over Content-Length.
    if (AHead || code == 204 || code == 304) {
    } else if (HasToken(FieldValue(fields, "Transfer-Encoding"), "chunked")) {
        ReadChunkedBody(AWire, body);
    } else if (!length.isNull()) {
        bool ok = false;
        const qint64 size = length.toLongLong(&ok);
        if (!ok || size < 0)
            FailInvalidAnswer("Content-Length " + length);
        if (size > AWire.MaxBodySize())
            throw Exception(HttpBodyTooLargeMessage());
        // At most 16 MiB is set aside ahead; beyond that a large stated length costs memory only
        // as its bytes arrive.
        body.reserve(qsizetype(qMin<qint64>(size, 16 << 20)));
        AWire.ReadInto(body, size);
    } else {
        AWire.ReadToEnd(body);
        toEnd = true;
    }

    AAnswer.StatusCode = code;
    AAnswer.StatusText = QString::fromLatin1(reason);
    AAnswer.Headers.clear();
    for (const THeaderField& f : fields)
        AAnswer.Headers << QString::fromLatin1(f.Name) + QStringLiteral(": ") + QString::fromUtf8(f.Value);

    const QByteArray connection = FieldValue(fields, "Connection") + ',' + FieldValue(fields, "Proxy-Connection");
    // HTTP/1.0 closes unless keep-alive is named, HTTP/1.1 stays open unless close is. A body read
    // to the end has used up its connection.
    return !toEnd && (http10 ? HasToken(connection, "keep-alive") : !HasToken(connection, "close"));
}

} // namespace HTTPLib_WinHttp
