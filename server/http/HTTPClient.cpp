// Form parameters, the redirect-following request object and the helpers shared by the back ends.
#include "server/http/HTTPClient.h"

#include "platform/CodePage.h"
#include "platform/DurableFile.h"
#include "platform/Exceptions.h"

#include <QDateTime>
#include <QTimer>
#include <QUrl>
#include <climits>

// Builds form bodies, sends requests through the back end in FLib and keeps the deadline of a
// stalled transfer. The Get and Post overloads all end in Request, which follows redirects and
// reports success only for status 200; the text overloads then decode the body. Form parameters
// live in FParams, whose size is a capacity: only the first FCount entries are in use.
// TfxHttpStall works apart from the request object: its caller reports progress and asks how much
// time is left.
void TfxHttpParams::Clear()
{
    FParams.clear();
    FCount = 0;
}

void TfxHttpParams::Add(const QString& AName, const QVariant& AValue)
{
    for (int i = 0; i < FCount; ++i) {
        // Names are unique without regard to case: a repeated name replaces the value but keeps
        // the first position and spelling, so AddParams overrides values already present.
        if (FParams[i].Name.compare(AName, Qt::CaseInsensitive) == 0) {
            FParams[i].Value = AValue;
            return;
        }
    }
    if (FCount == FParams.size())
        FParams.resize(FParams.size() + 8);
    FParams[FCount].Name = AName;
    FParams[FCount].Value = AValue;
    ++FCount;
}

void TfxHttpParams::AddParams(const TfxHttpParams& AOther)
{
    for (int i = 0; i < AOther.FCount; ++i)
        Add(AOther.FParams[i].Name, AOther.FParams[i].Value);
}

namespace {

bool NeedsEscape(char16_t c)
{
    // Covers the printable ASCII characters except letters, digits and "@". A space (32) becomes
    // "%20" and "&" (38) becomes "%26"; non-ASCII letters pass through and turn into UTF-8 in the
    // form overload of Post.
    return (c >= 32 && c <= 47) || (c >= 58 && c <= 63) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126);
}

QString DateTimeFormText(const QDateTime& AValue)
{
    // A date part is positive after 1899-12-30; a time part is positive after midnight.
    QString text;
    const QDate date = AValue.date();
    const QTime time = AValue.time();
    // Midnight on 2024-03-05 gives "2024-03-05", and 14:30 that day "2024-03-05T14:30:00.000";
    // 14:30 on 1899-12-30 gives only "T14:30:00.000".
    if (date > QDate(1899, 12, 30))
        text = date.toString(QStringLiteral("yyyy-MM-dd"));
    if (time.isValid() && time.msecsSinceStartOfDay() > 0)
        text += QLatin1Char('T') + time.toString(QStringLiteral("HH:mm:ss.zzz"));
    return text;
}

QString ValueText(const QVariant& AValue)
{
    if (AValue.typeId() == QMetaType::Bool)
        return AValue.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    return AValue.toString();
}

} // namespace

QString TfxHttpParams::Encode() const
{
    QString result;
    for (int i = 0; i < FCount; ++i) {
        const TfxHttpParam& p = FParams[i];
        if (i > 0)
            result += QLatin1Char('&');
        result += p.Name;
        // A null value sends the bare name without "="; an empty text that is not null sends the
        // name with "=".
        if (p.Value.isNull())
            continue;
        result += QLatin1Char('=');
        const int type = p.Value.typeId();
        if (type == QMetaType::QDateTime) {
            result += DateTimeFormText(p.Value.toDateTime());
            continue;
        }
        if (type == QMetaType::QDate) {
            result += DateTimeFormText(p.Value.toDate().startOfDay());
            continue;
        }
        const QString text = ValueText(p.Value);
        for (QChar c : text) {
            if (NeedsEscape(c.unicode()))
                result += QStringLiteral("%%1").arg(int(c.unicode()), 2, 16, QLatin1Char('0')).toUpper();
            else
                result += c;
        }
    }
    return result;
}

TfxHttpRequest::TfxHttpRequest(IfxHttpLibPtr ALib)
    : FLib(std::move(ALib))
{
}

IfxHttpRequestPtr TfxHttpRequest::Create(IfxHttpLibPtr ALib)
{
    return IfxHttpRequestPtr(new TfxHttpRequest(std::move(ALib)));
}

bool TfxHttpRequest::Request(const QString& AMethod, const QString& AURL, const QByteArray& AData,
                             const QString& AContentType, const QString& ACookies, IfxHttpResponsePtr& AResponse)
{
    TfxHttpRequestParams params;
    params.Method = AMethod;
    params.URL = AURL;
    params.URLData = AData;
    params.ContentType = FSettings.ContentType.isEmpty() ? AContentType : FSettings.ContentType;
    params.Cookies = ACookies;
    // Made once before the loop, so the redirects of this call run with the same plan.
    params.Plan = MakeHttpPlan(*this);

    // At most five requests, so four redirects are followed, each repeating the method, body and
    // cookies. A fifth 301 or 302 stays in AResponse and gives false.
    for (int attempt = 1; attempt <= 5; ++attempt) {
        AResponse.Reset();
        FLib->DoRequest(params, AResponse);
        const int code = AResponse->StatusCode();
        if (code != 301 && code != 302)
            break;
        if (attempt == 5)
            break;
        const QUrl current(params.URL);
        // A relative Location is resolved against the URL just requested: from /a/b the value "c"
        // leads to /a/c.
        const QUrl next = current.resolved(QUrl(HttpHeaderValue(AResponse->Headers(), QStringLiteral("Location")).trimmed()));
        // A task carries the session number: never let a redirect take it from https to clear text.
        if (current.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0
            && next.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0)
            break;
        // Upgrades from http to https do get here; a refused redirect leaves its 301 or 302 as the
        // final answer, so the result is false.
        params.URL = next.toString();
    }
    return AResponse->StatusCode() == 200;
}

bool TfxHttpRequest::Get(const QString& AURL, const QString& ACookies, IfxHttpResponsePtr& AResponse)
{
    return Request(QStringLiteral("GET"), AURL, QByteArray(), QString(), ACookies, AResponse);
}

bool TfxHttpRequest::Get(const QString& AURL, const QString& ACookies, QString& AText)
{
    IfxHttpResponsePtr response;
    const bool ok = Get(AURL, ACookies, response);
    if (ok) {
        QIODevice* doc = response->Document();
        // Reading starts at the current position, so the body is rewound first. AText keeps its
        // old value when the request fails.
        doc->seek(0);
        AText = HttpBodyText(doc->readAll());
    }
    return ok;
}

bool TfxHttpRequest::Get(const QString& AURL, QString& AText)
{
    return Get(AURL, QString(), AText);
}

bool TfxHttpRequest::GetToFile(const QString& AURL, const QString& AFileName)
{
    IfxHttpResponsePtr response;
    if (!Get(AURL, QString(), response))
        return false;
    QIODevice* doc = response->Document();
    doc->seek(0);
    // Only system errors while creating, writing or committing the file are translated, to add the
    // file name; errors of the request above pass through as they are.
    try {
        Platform::TDurableFile file(AFileName);
        char buffer[65536];
        for (qint64 n; (n = doc->read(buffer, sizeof buffer)) > 0;)
            file.Write(buffer, n);
        file.Commit();
    } catch (const EOSError& e) {
        throw EFOpenError(QStringLiteral("Cannot write file \"%1\". %2").arg(AFileName, SysErrorMessage(e.ErrorCode())));
    }
    return true;
}

bool TfxHttpRequest::Post(const QString& AURL, const QByteArray& AData, const QString& ACookies, IfxHttpResponsePtr& AResponse)
{
    return Request(QStringLiteral("POST"), AURL, AData, QStringLiteral("application/octet-stream"), ACookies, AResponse);
}

bool TfxHttpRequest::Post(const QString& AURL, const QString& AForm, const QString& ACookies, IfxHttpResponsePtr& AResponse)
{
    // AForm must already be escaped, as Encode returns it; here it is only converted to UTF-8.
    return Request(QStringLiteral("POST"), AURL, AForm.toUtf8(),
                   QStringLiteral("application/x-www-form-urlencoded;charset=utf-8"), ACookies, AResponse);
}

bool TfxHttpRequest::Post(const QString& AURL, const QString& AForm, QString& AText, QString& ACookies)
{
    IfxHttpResponsePtr response;
    const bool ok = Post(AURL, AForm, QString(), response);
    if (ok) {
        QIODevice* doc = response->Document();
        doc->seek(0);
        AText = HttpBodyText(doc->readAll());
        ACookies = response->Cookies();
    }
    return ok;
}

bool TfxHttpRequest::Post(const QString& AURL, const QString& AForm, QString& AText)
{
    QString cookies;
    return Post(AURL, AForm, AText, cookies);
}

bool TfxHttpRequest::SameError(const std::exception& AError, int AErrCode)
{
    return FLib->SameError(AError, AErrCode);
}

bool TfxHttpRequest::UseSystemProxy(const QString& AURL)
{
    QString host, port;
    SplitProxySetting(SystemProxySetting(AURL), host, port);
    // Without a proxy host the settings keep what they had, including an earlier proxy.
    if (host.isEmpty())
        return false;
    FSettings.ProxyServer = host;
    FSettings.ProxyPort = port;
    return true;
}

QString HttpHeaderValue(const QStringList& AHeaders, const QString& AName)
{
    for (const QString& line : AHeaders) {
        // Only the first colon ends the name, so a port inside a Location value survives. Lines
        // without a colon, such as the status line, are skipped, and the first matching header
        // wins.
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon < 0)
            continue;
        if (line.left(colon).trimmed().compare(AName, Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed();
    }
    return QString();
}

QString HttpBodyText(const QByteArray& ABody)
{
    if (ABody.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(ABody.mid(3));
    // Joins UTF-16 byte pairs in either order: after FF FE the bytes 41 00 give lo 0x41 and hi
    // 0x00, the letter A. An odd last byte is dropped.
    if (ABody.startsWith("\xFF\xFE") || ABody.startsWith("\xFE\xFF")) {
        const bool little = ABody.at(0) == '\xFF';
        QString text;
        text.reserve((ABody.size() - 2) / 2);
        for (qsizetype i = 2; i + 1 < ABody.size(); i += 2) {
            const auto lo = static_cast<unsigned char>(ABody.at(little ? i : i + 1));
            const auto hi = static_cast<unsigned char>(ABody.at(little ? i + 1 : i));
            text += QChar(char16_t(hi << 8 | lo));
        }
        return text;
    }
    return Platform::FromCodePage(ABody);
}

QString HttpBodyTooLargeMessage()
{
    return QStringLiteral("Ответ сервера приложений слишком велик.");
}

// A negative answer bound falls back to the general one, while zero sets no limit on the wait for
// the answer. The deadline is already running when the constructor ends.
TfxHttpStall::TfxHttpStall(int ABoundMs, int AAnswerBoundMs)
    : FBoundMs(ABoundMs), FAnswerBoundMs(AAnswerBoundMs < 0 ? ABoundMs : AAnswerBoundMs)
{
    Progressed();
}

void TfxHttpStall::Progressed()
{
    // Only stAwaiting, between the end of sending and the start of the answer, uses the answer
    // bound. A bound of zero or less never expires.
    const int bound = FStage == stAwaiting ? FAnswerBoundMs : FBoundMs;
    FDeadline = bound > 0 ? QDeadlineTimer(bound) : QDeadlineTimer(QDeadlineTimer::Forever);
}

void TfxHttpStall::RequestSent()
{
    // A late call after the answer has started must not put the stage back to waiting.
    if (FStage != stSending)
        return;
    FStage = stAwaiting;
    Progressed();
}

void TfxHttpStall::AnswerStarted()
{
    FStage = stReceiving;
    Progressed();
}

bool TfxHttpStall::Moved(qint64 ASent, qint64 AReceived)
{
    // Unchanged counters do not extend the deadline, so polling a stuck transfer still lets it
    // expire.
    if (ASent == FSent && AReceived == FReceived)
        return false;
    // Received bytes count as the start of the answer even when AnswerStarted was not called.
    if (AReceived != FReceived)
        FStage = stReceiving;
    FSent = ASent;
    FReceived = AReceived;
    Progressed();
    return true;
}

bool TfxHttpStall::Expired() const
{
    return FDeadline.hasExpired();
}

int TfxHttpStall::RemainingMs(int ACapMs) const
{
    const qint64 left = FDeadline.remainingTime(); // -1: never
    if (left < 0)
        return ACapMs;
    // With 3000 ms left, a cap of 500 gives 500 and a negative cap gives 3000. INT_MAX keeps a
    // very long remainder within int; without a deadline the cap itself was returned above,
    // negative for no limit.
    return int(ACapMs >= 0 ? qMin<qint64>(left, ACapMs) : qMin<qint64>(left, INT_MAX));
}

void TfxHttpStall::Arm(QTimer& ATimer) const
{
    // A negative result stands for an unlimited wait, and the timer is then left as it was.
    const int left = RemainingMs();
    if (left >= 0)
        ATimer.start(left);
}

TfxHttpPlan MakeHttpPlan(IfxHttpRequest& ARequest)
{
    return MakeHttpPlan(ARequest.GetSettings(), ARequest.GetCustomHeaders());
}
