// The HTTP settings in one place: the keys of section HTTP of the client INI turned into a
// connection's settings, a request object's settings into the plan of its exchanges, and the
// defaults and caps every exchange runs under.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class TMemIniFile;

// The stall time-out of a request object unless set otherwise: half a minute without progress.
inline constexpr int HttpDefaultStallTimeoutMs = 30000;
// The wait for the answer to a task the server computes before it answers (one the client waits
// for, sent whole), unless set otherwise: a quarter of an hour, for a compare of a large
// installation on a loaded server.
inline constexpr int HttpDefaultTaskWaitTimeoutMs = 900000;
// The stall time-out of a clean-up exchange after a lost connection (the log-out, a job's
// cancel): a server that has stopped answering costs little more when the session ends. A
// shorter StallTimeout bounds it too.
inline constexpr int HttpCleanUpStallTimeoutMs = 5000;
// The largest answer body a back end accepts; a longer one fails the exchange (an Exception
// that is no lost connection) before it fills the memory.
inline constexpr qint64 HttpMaxBodySize = qint64(256) << 20;
// A connection that has been idle this long is not reused: the server (or a proxy) may be closing
// it just then, and a request body already sent is never sent a second time, so the exchange
// would fail as a lost connection. Exchanges of one download follow each other well within it.
inline constexpr qint64 HttpIdleReuseLimitMs = 1000;
// How long a wait of an exchange on the main thread blocks before the windows get their turn.
inline constexpr int HttpEventSliceMs = 50;

// A request object's settings (IfxHttpRequest), as a whole.
struct TfxHttpSettings {
    QString ProxyServer; // empty: no proxy
    QString ProxyPort;   // as written; HttpProxyPort reads it
    bool ProxyAutoAuth = false;
    QString ProxyUserName;
    QString ProxyPassword;
    QString ContentType; // empty: each operation's own
    int StallTimeoutMs = HttpDefaultStallTimeoutMs;
    // The wait from the request's last byte sent to the answer's first (TfxHttpPlan); -1: the
    // stall time-out bounds it too.
    int AnswerTimeoutMs = -1;
};

// What section HTTP of the client INI says about a connection.
struct TfxHttpConnectionSettings {
    QString HttpLib; // the back end as written, upper case; "INDY" when not given. Anything but
                     // "WINHTTP" is the pooled back end.
    QString URL;
    TfxHttpSettings Request;
    // The bound of the wait for the answer to a task the server computes (0: none).
    int TaskWaitTimeoutMs = HttpDefaultTaskWaitTimeoutMs;
};

// Reads HttpLib, URL, StallTimeout and TaskWaitTimeout (seconds, 0: no limit; empty or not a
// number: the default) and the proxy keys (ProxyEnable, ProxyServer, ProxyPort, ProxyAuthentication, ProxyUser,
// ProxyPassword) from section HTTP of AIniFile, or from the merged client INI view when no file
// is given. A proxy that is on without a server is the user's proxy setting for the URL
// (SystemProxySetting); logon at it is automatic unless ProxyAuthentication is TRUE or MANUAL.
TfxHttpConnectionSettings ReadHttpSettings(const TMemIniFile* AIniFile);

// What a request object's settings make of each of its exchanges, worked out once from them
// (MakeHttpPlan). A back end carries it out as it stands and applies no rule of its own to
// these settings.
struct TfxHttpPlan {
    struct THeader {
        QString Name;
        QString Value;
    };
    // Extra request headers, in the order of their Name=Value lines (a line with nothing before
    // its first "=" is no header), as written.
    QList<THeader> Headers;
    // The proxy host; empty: no proxy, and the other proxy fields are empty too.
    QString ProxyHost;
    // The proxy's port, 1 to 65535 (HttpProxyPort).
    quint16 ProxyPort = 0;
    // Logon at the proxy with the logged-on user's credentials (Negotiate/NTLM).
    bool ProxyAutoAuth = false;
    // Basic credentials for the proxy, only without automatic logon; an empty user: none sent.
    QString ProxyUserName;
    QString ProxyPassword;
    // An exchange that sends and receives nothing for this long (waiting to connect, for the
    // answer or for the rest of it) fails as a lost connection (SameError 901); 0: no limit.
    int StallTimeoutMs = 0;
    // The wait from the request's last byte sent to the answer's first byte, which the server
    // may spend computing the answer: that long without a byte fails as StallTimeoutMs does;
    // -1: StallTimeoutMs bounds it too; 0: no limit.
    int AnswerTimeoutMs = -1;
    // An answer body longer than this fails the exchange with HttpBodyTooLargeMessage().
    qint64 MaxBodySize = HttpMaxBodySize;
};

// The plan of a request object's settings and its extra header lines (Name=Value).
TfxHttpPlan MakeHttpPlan(const TfxHttpSettings& ASettings, const QStringList& ACustomHeaders);

// The user's proxy setting for AURL: the https_proxy, http_proxy or all_proxy environment variable
// (lower case first) of the URL's scheme, without a scheme prefix and path. Empty when none.
QString SystemProxySetting(const QString& AURL);
// Splits a proxy setting at its first ":" into host and port, both trimmed.
void SplitProxySetting(const QString& ASetting, QString& AHost, QString& APort);
// The port of a proxy setting: the number, trimmed; empty, 0, out of range or not a number
// ("host:" included) reaches the proxy on the HTTP port 80, as a named proxy does.
quint16 HttpProxyPort(const QString& APort);
