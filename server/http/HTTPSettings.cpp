// The HTTP settings: the client INI's section HTTP read once, a request object's settings made
// into the plan of its exchanges, and the user's proxy setting.
#include "server/http/HTTPSettings.h"

#include "common/ClientIniParams.h"

#include <QUrl>
#include <climits>

// Turns configuration text into checked values in two stages. ReadHttpSettings reads the section's
// strings and converts the time-outs to milliseconds; MakeHttpPlan then turns one request's
// settings into a plan, settling the port, the credentials and the lower bounds of the time-outs.
// The proxy port stays text until the plan is made, so a port from the INI and one split from an
// environment variable both pass through HttpProxyPort. No state is kept between calls.
TfxHttpConnectionSettings ReadHttpSettings(const TMemIniFile* AIniFile)
{
    auto param = [AIniFile](const char* AName) { return ClientIniValue(AIniFile, QStringLiteral("HTTP"), QString::fromLatin1(AName)); };
    TfxHttpConnectionSettings settings;
    settings.HttpLib = param("HttpLib").toUpper();
    if (settings.HttpLib.isEmpty())
        settings.HttpLib = QStringLiteral("INDY");
    settings.URL = param("URL");
    TfxHttpSettings& request = settings.Request;
    // Seconds without progress after which an exchange counts as a lost connection; empty or
    // not a number: the default, 0: no limit.
    bool stallOk = false;
    // Empty text or a non-number leaves stallOk false, and a negative number is ignored too, so
    // the struct's default stays. Beyond INT_MAX / 1000 = 2147483 seconds the product would
    // overflow an int, hence the cap: 30 gives 30000, 2147484 gives INT_MAX.
    const int stallSeconds = param("StallTimeout").trimmed().toInt(&stallOk);
    if (stallOk && stallSeconds >= 0)
        request.StallTimeoutMs = stallSeconds > INT_MAX / 1000 ? INT_MAX : stallSeconds * 1000;
    // Seconds the server may compute a task the client waits for before its answer begins; the
    // same reading.
    bool waitOk = false;
    const int waitSeconds = param("TaskWaitTimeout").trimmed().toInt(&waitOk);
    if (waitOk && waitSeconds >= 0)
        settings.TaskWaitTimeoutMs = waitSeconds > INT_MAX / 1000 ? INT_MAX : waitSeconds * 1000;

    const QString proxyPort = param("ProxyPort");
    const QString proxyAuthentication = param("ProxyAuthentication").toUpper();
    const QString proxyUser = param("ProxyUser");
    const QString proxyPassword = param("ProxyPassword");
    const QString proxyServer = param("ProxyServer");
    const QString proxyEnable = param("ProxyEnable");
    // A ProxyEnable that is given decides alone: a value other than TRUE, such as "1", turns the
    // proxy off even if a server is named. A named server counts as enabling only when the key is
    // empty.
    const bool proxyOn = proxyEnable.compare(QLatin1String("TRUE"), Qt::CaseInsensitive) == 0
                         || (proxyEnable.isEmpty() && !proxyServer.isEmpty());
    if (!proxyOn)
        return settings;
    // The ProxyPort key plays no part here, because the port comes with the host. If no host is
    // found, ProxyServer stays empty and the plan has no proxy, whatever logon is chosen below.
    if (proxyServer.isEmpty()) {
        QString host, port;
        SplitProxySetting(SystemProxySetting(settings.URL), host, port);
        if (!host.isEmpty()) {
            request.ProxyServer = host;
            request.ProxyPort = port;
        }
    } else {
        request.ProxyServer = proxyServer;
        request.ProxyPort = proxyPort;
    }
    if (proxyAuthentication.isEmpty() || proxyAuthentication == QLatin1String("AUTO")) {
        request.ProxyAutoAuth = true;
    } else if (proxyAuthentication == QLatin1String("TRUE") || proxyAuthentication == QLatin1String("MANUAL")) {
        request.ProxyAutoAuth = false;
        request.ProxyUserName = proxyUser;
        request.ProxyPassword = proxyPassword;
    }
    return settings;
}

TfxHttpPlan MakeHttpPlan(const TfxHttpSettings& ASettings, const QStringList& ACustomHeaders)
{
    TfxHttpPlan plan;
    for (const QString& line : ACustomHeaders) {
        // Only the first "=" separates, so a value may contain more: "a=b=c" gives the name "a"
        // and the value "b=c".
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq > 0)
            plan.Headers.append({line.left(eq), line.mid(eq + 1)});
    }
    plan.ProxyHost = ASettings.ProxyServer;
    if (!plan.ProxyHost.isEmpty()) {
        plan.ProxyPort = HttpProxyPort(ASettings.ProxyPort);
        plan.ProxyAutoAuth = ASettings.ProxyAutoAuth;
        if (!plan.ProxyAutoAuth) {
            plan.ProxyUserName = ASettings.ProxyUserName;
            plan.ProxyPassword = ASettings.ProxyPassword;
        }
    }
    // The floors differ because -1 has a meaning of its own for the answer: a stall time-out of -5
    // becomes 0 (no limit), an answer time-out of -5 becomes -1 (the stall time-out applies).
    plan.StallTimeoutMs = qMax(0, ASettings.StallTimeoutMs);
    plan.AnswerTimeoutMs = qMax(-1, ASettings.AnswerTimeoutMs);
    return plan;
}

QString SystemProxySetting(const QString& AURL)
{
    const QString scheme = QUrl(AURL).scheme().toLower();
    QList<QByteArray> names;
    if (scheme == QLatin1String("https"))
        names << "https_proxy" << "HTTPS_PROXY";
    else
        names << "http_proxy" << "HTTP_PROXY";
    names << "all_proxy" << "ALL_PROXY";
    QString setting;
    // The first variable that is not blank wins, so one for the scheme goes before all_proxy.
    for (const QByteArray& name : names) {
        setting = qEnvironmentVariable(name.constData()).trimmed();
        if (!setting.isEmpty())
            break;
    }
    // Drop a scheme prefix, the user's credentials and a trailing path: host[:port] remains.
    const qsizetype schemeEnd = setting.indexOf(QLatin1String("://"));
    if (schemeEnd >= 0)
        setting = setting.mid(schemeEnd + 3);
    // The last "@" is taken because a password may hold one: "u:p@ss@host:3128" leaves
    // "host:3128".
    const qsizetype at = setting.lastIndexOf(QLatin1Char('@'));
    if (at >= 0)
        setting = setting.mid(at + 1);
    const qsizetype slash = setting.indexOf(QLatin1Char('/'));
    if (slash >= 0)
        setting = setting.left(slash);
    return setting;
}

void SplitProxySetting(const QString& ASetting, QString& AHost, QString& APort)
{
    const qsizetype colon = ASetting.indexOf(QLatin1Char(':'));
    if (colon < 0) {
        AHost = ASetting.trimmed();
        APort.clear();
    } else {
        AHost = ASetting.left(colon).trimmed();
        APort = ASetting.mid(colon + 1).trimmed();
    }
}

quint16 HttpProxyPort(const QString& APort)
{
    bool ok = false;
    // toUShort fails above 65535 instead of wrapping, so "70000" gives 80 and not 4464.
    const quint16 port = APort.trimmed().toUShort(&ok);
    return ok && port != 0 ? port : 80;
}
