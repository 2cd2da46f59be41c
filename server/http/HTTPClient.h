// The HTTP client layer of the server connection: form parameters, the request object that follows
// redirects and the interface of the interchangeable back ends that perform one exchange each.
#pragma once

#include "platform/Exceptions.h"
#include "platform/com/ComObject.h"
#include "server/http/HTTPSettings.h"
#include <QByteArray>
#include <QDeadlineTimer>
#include <QIODevice>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

class QTimer;

struct TfxHttpParam {
    QString Name;
    QVariant Value;
};

// Ordered form parameters; names compare without regard to case.
struct TfxHttpParams {
    QVector<TfxHttpParam> FParams;
    int FCount = 0;

    void Clear();
    // Replaces the value of an entry of that name in place, else appends an entry.
    void Add(const QString& AName, const QVariant& AValue);
    void AddParams(const TfxHttpParams& AOther);
    // The form text: name[=value] joined with "&". Date-time values (QDateTime, QDate) are written
    // as YYYY-MM-DD[THH:MM:SS.ZZZ] unencoded; other values have the characters 32-47, 58-63, 91-96
    // and 123-126 percent-encoded; everything else stays as it is.
    QString Encode() const;
};

// One exchange, filled anew for each request.
struct TfxHttpRequestParams {
    QString Method;
    QString URL;
    QByteArray URLData;
    QString ContentType;
    QString Cookies;
    TfxHttpPlan Plan;
};

// The stall bound of one exchange (TfxHttpPlan::StallTimeoutMs): it runs from the start of the
// exchange and starts again whenever a byte moves either way; a bound of 0 never expires. Between
// the request sent whole (RequestSent) and the answer's first byte (AnswerStarted) the answer
// bound (TfxHttpPlan::AnswerTimeoutMs; -1: the stall bound) runs instead. One per exchange, used
// by the thread that performs it.
class TfxHttpStall {
public:
    explicit TfxHttpStall(int ABoundMs, int AAnswerBoundMs = -1);
    // A byte has moved: the bound in effect starts again.
    void Progressed();
    // The request has gone out whole: the wait for the answer begins (once; nothing after the
    // answer has started).
    void RequestSent();
    // A byte of the answer has come: the stall bound again, from now.
    void AnswerStarted();
    // Progressed when the running totals of bytes sent and received differ from the ones seen
    // last (both 0 at the start); true then. A received byte starts the answer.
    bool Moved(qint64 ASent, qint64 AReceived);
    bool Expired() const;
    // Milliseconds before it expires, at most ACapMs when that is not negative; -1 when there
    // is no bound and no cap (wait without limit).
    int RemainingMs(int ACapMs = -1) const;
    // Starts the single-shot ATimer for the time left (nothing without a bound); a timer that
    // fires while Expired() is false was overtaken by progress and is armed again this way.
    void Arm(QTimer& ATimer) const;

private:
    QDeadlineTimer FDeadline;
    const int FBoundMs;
    const int FAnswerBoundMs;
    enum { stSending, stAwaiting, stReceiving } FStage = stSending;
    qint64 FSent = 0;
    qint64 FReceived = 0;
};

// The outcome of one exchange; owns its body and headers.
class IfxHttpResponse : public IUnknown {
public:
    static constexpr IID IID_ = MakeGuid("{51A95A78-9589-4CDF-9C1B-49E4278106FB}");
    // The body, positioned at its start; owned by the response.
    virtual QIODevice* Document() = 0;
    // Lines "Name: value".
    virtual QStringList Headers() = 0;
    virtual QString Cookies() = 0;
    virtual int StatusCode() = 0;
    virtual QString StatusText() = 0;

protected:
    ~IfxHttpResponse() = default;
};
using IfxHttpResponsePtr = ComPtr<IfxHttpResponse>;

// A back end; shared by the request objects created on it. Safe to use from several threads.
// Error rule: an in-module interface. Both back ends are linked into the program and raise C++
// exceptions (their own transport exceptions, recognised with SameError); none is a plug-in.
class IfxHttpLib : public IUnknown {
public:
    static constexpr IID IID_ = MakeGuid("{38FF56D7-D712-4426-81FD-6908DBF26F27}");
    // Performs one exchange; raises the back end's exception on a transport failure.
    virtual void DoRequest(const TfxHttpRequestParams& AParams, IfxHttpResponsePtr& AResponse) = 0;
    // True when AError is the back end's form of error class AErrCode; 901: the server cannot be
    // reached (connection refused, reset or aborted, or no progress for the stall time-out).
    virtual bool SameError(const std::exception& AError, int AErrCode) = 0;

protected:
    ~IfxHttpLib() = default;
};
using IfxHttpLibPtr = ComPtr<IfxHttpLib>;

// Error class of SameError: the server cannot be reached.
inline constexpr int HttpErrServerUnreachable = 901;
// The message of an answer over HttpMaxBodySize.
QString HttpBodyTooLargeMessage();

// The request object: per-connection settings, GET and POST, redirects. Not locked: its settings
// are written before use; the request operations themselves may run on several threads at once
// as long as nobody changes the settings meanwhile.
class IfxHttpRequest : public IUnknown {
public:
    static constexpr IID IID_ = MakeGuid("{16F6EA72-475D-4870-9463-39D5ED896A04}");
    virtual QString GetProxyServer() = 0;
    virtual void SetProxyServer(const QString& AValue) = 0;
    virtual QString GetProxyPort() = 0;
    virtual void SetProxyPort(const QString& AValue) = 0;
    virtual bool GetProxyAutoAuth() = 0;
    virtual void SetProxyAutoAuth(bool AValue) = 0;
    virtual QString GetProxyUserName() = 0;
    virtual void SetProxyUserName(const QString& AValue) = 0;
    virtual QString GetProxyPassword() = 0;
    virtual void SetProxyPassword(const QString& AValue) = 0;
    virtual QString GetContentType() = 0;
    virtual void SetContentType(const QString& AValue) = 0;
    // The owned list of extra headers, Name=Value lines.
    virtual QStringList& GetCustomHeaders() = 0;
    // Request operations return true only for status 200; the response is handed out in any case.
    virtual bool Get(const QString& AURL, const QString& ACookies, IfxHttpResponsePtr& AResponse) = 0;
    virtual bool Get(const QString& AURL, const QString& ACookies, QString& AText) = 0;
    virtual bool Get(const QString& AURL, QString& AText) = 0;
    virtual bool GetToFile(const QString& AURL, const QString& AFileName) = 0;
    virtual bool Post(const QString& AURL, const QByteArray& AData, const QString& ACookies, IfxHttpResponsePtr& AResponse) = 0;
    virtual bool Post(const QString& AURL, const QString& AForm, const QString& ACookies, IfxHttpResponsePtr& AResponse) = 0;
    virtual bool Post(const QString& AURL, const QString& AForm, QString& AText, QString& ACookies) = 0;
    virtual bool Post(const QString& AURL, const QString& AForm, QString& AText) = 0;
    virtual bool SameError(const std::exception& AError, int AErrCode) = 0;
    // Reads the user's proxy setting; on success sets proxy host and port and returns true.
    // AURL chooses the setting of its scheme (empty: http).
    virtual bool UseSystemProxy(const QString& AURL = QString()) = 0;
    // The stall time-out of every exchange (TfxHttpPlan::StallTimeoutMs), in ms.
    virtual int GetStallTimeout() = 0;
    virtual void SetStallTimeout(int AMilliseconds) = 0;
    // All the settings above but the extra headers, at once.
    virtual const TfxHttpSettings& GetSettings() = 0;
    virtual void SetSettings(const TfxHttpSettings& ASettings) = 0;

protected:
    ~IfxHttpRequest() = default;
};
using IfxHttpRequestPtr = ComPtr<IfxHttpRequest>;

// Reference-counted: create it with Create (or new into a ComPtr at once).
class TfxHttpRequest : public TComObject<IfxHttpRequest> {
public:
    explicit TfxHttpRequest(IfxHttpLibPtr ALib);
    static IfxHttpRequestPtr Create(IfxHttpLibPtr ALib);

    QString GetProxyServer() override { return FSettings.ProxyServer; }
    void SetProxyServer(const QString& AValue) override { FSettings.ProxyServer = AValue; }
    QString GetProxyPort() override { return FSettings.ProxyPort; }
    void SetProxyPort(const QString& AValue) override { FSettings.ProxyPort = AValue; }
    bool GetProxyAutoAuth() override { return FSettings.ProxyAutoAuth; }
    void SetProxyAutoAuth(bool AValue) override { FSettings.ProxyAutoAuth = AValue; }
    QString GetProxyUserName() override { return FSettings.ProxyUserName; }
    void SetProxyUserName(const QString& AValue) override { FSettings.ProxyUserName = AValue; }
    QString GetProxyPassword() override { return FSettings.ProxyPassword; }
    void SetProxyPassword(const QString& AValue) override { FSettings.ProxyPassword = AValue; }
    QString GetContentType() override { return FSettings.ContentType; }
    void SetContentType(const QString& AValue) override { FSettings.ContentType = AValue; }
    QStringList& GetCustomHeaders() override { return FCustomHeaders; }

    bool Get(const QString& AURL, const QString& ACookies, IfxHttpResponsePtr& AResponse) override;
    bool Get(const QString& AURL, const QString& ACookies, QString& AText) override;
    bool Get(const QString& AURL, QString& AText) override;
    bool GetToFile(const QString& AURL, const QString& AFileName) override;
    bool Post(const QString& AURL, const QByteArray& AData, const QString& ACookies, IfxHttpResponsePtr& AResponse) override;
    bool Post(const QString& AURL, const QString& AForm, const QString& ACookies, IfxHttpResponsePtr& AResponse) override;
    bool Post(const QString& AURL, const QString& AForm, QString& AText, QString& ACookies) override;
    bool Post(const QString& AURL, const QString& AForm, QString& AText) override;
    bool SameError(const std::exception& AError, int AErrCode) override;
    bool UseSystemProxy(const QString& AURL = QString()) override;
    int GetStallTimeout() override { return FSettings.StallTimeoutMs; }
    void SetStallTimeout(int AMilliseconds) override { FSettings.StallTimeoutMs = AMilliseconds; }
    const TfxHttpSettings& GetSettings() override { return FSettings; }
    void SetSettings(const TfxHttpSettings& ASettings) override { FSettings = ASettings; }

private:
    bool Request(const QString& AMethod, const QString& AURL, const QByteArray& AData, const QString& AContentType,
                 const QString& ACookies, IfxHttpResponsePtr& AResponse);

    IfxHttpLibPtr FLib;
    TfxHttpSettings FSettings;
    QStringList FCustomHeaders;
};

// Back end factories.
IfxHttpLibPtr CreateHttpLibIndy();
IfxHttpLibPtr CreateHttpLibWinHttp();

// The value of header AName in a "Name: value" list (first match, name without regard to case);
// empty when absent.
QString HttpHeaderValue(const QStringList& AHeaders, const QString& AName);
// A response body as text: a byte-order mark selects UTF-8 or UTF-16 LE/BE and is skipped; without
// one the client's 8-bit code page decodes it.
QString HttpBodyText(const QByteArray& ABody);
// The plan of ARequest's current settings (proxy, credentials, extra headers, stall time-out).
TfxHttpPlan MakeHttpPlan(IfxHttpRequest& ARequest);
