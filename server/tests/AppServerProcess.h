// Test helpers: the reference application server and tinyproxy as child processes on loopback.
#pragma once

#include <QDeadlineTimer>
#include <QMap>
#include <QXmlStreamReader>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <gtest/gtest.h>

// Starts tools/appserver on a free port (and the CORBA endpoint when AArgs ask for one); stops it
// when destroyed.
class TAppServerProcess {
public:
    // Blocks until the server has printed its port, has exited, or 20 seconds are over. Output is
    // read in slices of up to 100 ms and gathered in one buffer, since a line may arrive in
    // pieces. A failed start is recorded as a non-fatal failure, so the object still exists, with
    // Port() at 0.
    explicit TAppServerProcess(const QStringList& AArgs = {})
    {
        FProcess.setProgram(QStringLiteral(KS_BINARY_DIR "/tools/appserver/appserver"));
        FProcess.setArguments(AArgs);
        // Keeps stderr out of the text that is searched for the ports and leaves it for the
        // failure message.
        FProcess.setProcessChannelMode(QProcess::SeparateChannels);
        FProcess.start();
        QDeadlineTimer deadline(20000);
        QByteArray out;
        while (!deadline.hasExpired()) {
            if (FProcess.state() == QProcess::NotRunning)
                break;
            FProcess.waitForReadyRead(100);
            out += FProcess.readAllStandardOutput();
            // The server prints "corba port N" (with --corba-port) before "listening on port N".
            FPort = PrintedPort(out, "listening on port ");
            // The CORBA line comes first, so it is already in the buffer here; without that
            // endpoint the prefix is not found and the port stays 0.
            if (FPort > 0) {
                FCorbaPort = PrintedPort(out, "corba port ");
                break;
            }
        }
        EXPECT_GT(FPort, 0) << "appserver did not start: " << out.constData()
                            << FProcess.readAllStandardError().constData();
    }
    ~TAppServerProcess()
    {
        // Asks the server to end, kills it after 5 seconds, and waits again so that the process is
        // gone before FProcess is destroyed.
        FProcess.terminate();
        if (!FProcess.waitForFinished(5000)) {
            FProcess.kill();
            FProcess.waitForFinished(5000);
        }
    }
    int Port() const { return FPort; }
    // The CORBA endpoint's port; 0 without one.
    int CorbaPort() const { return FCorbaPort; }
    QString URL(const QString& APath = QStringLiteral("/")) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(FPort).arg(APath);
    }

private:
    // N of the whole line "<APrefix>N" in AOut; 0 until that line has arrived.
    static int PrintedPort(const QByteArray& AOut, const char* APrefix)
    {
        const QByteArray prefix(APrefix);
        const qsizetype pos = AOut.indexOf(prefix);
        const qsizetype end = AOut.indexOf('\n', pos);
        // A number is taken only once its line feed is there: "listening on port 80" may be the
        // first part of 8080. The 0 makes the constructor read on.
        if (pos < 0 || end < 0)
            return 0;
        // For "listening on port 8080\n" the prefix has 18 characters and the line feed is at 22,
        // so four characters are cut out.
        return AOut.mid(pos + prefix.size(), end - pos - prefix.size()).trimmed().toInt();
    }

    QProcess FProcess;
    int FPort = 0;
    int FCorbaPort = 0;
};

// A loopback port that nothing listens on.
inline int ClosedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    // Read before close(), after which serverPort() is 0.
    const int port = server.serverPort();
    server.close();
    return port;
}

// True as soon as a connection is accepted. The pause keeps refused attempts, which fail at once,
// from spinning.
inline bool WaitForPort(int APort, int ATimeoutMs)
{
    QDeadlineTimer deadline(ATimeoutMs);
    while (!deadline.hasExpired()) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, quint16(APort));
        if (socket.waitForConnected(200))
            return true;
        QThread::msleep(20);
    }
    return false;
}

// tinyproxy with Basic authentication (user "proxyuser", password "proxy-secret").
class TTinyProxyProcess {
public:
    // The port has to be chosen before the start because it goes into the configuration file.
    // Failure is not reported here: callers check Started().
    TTinyProxyProcess()
    {
        FPort = ClosedPort();
        const QString config = FDir.filePath(QStringLiteral("tinyproxy.conf"));
        QFile file(config);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(QStringLiteral("Port %1\nListen 127.0.0.1\nTimeout 60\nMaxClients 20\nAllow 127.0.0.1\n"
                                      "BasicAuth proxyuser proxy-secret\nLogLevel Critical\nLogFile \"%2\"\n"
                                      "PidFile \"%3\"\n")
                           .arg(FPort)
                           .arg(FDir.filePath(QStringLiteral("tinyproxy.log")), FDir.filePath(QStringLiteral("tinyproxy.pid")))
                           .toUtf8());
            file.close();
        }
        FProcess.setProgram(QStringLiteral("tinyproxy"));
        // With -d tinyproxy stays in the foreground, so FProcess is the proxy itself and the
        // destructor can end it.
        FProcess.setArguments({QStringLiteral("-d"), QStringLiteral("-c"), config});
        FProcess.start();
        FStarted = FProcess.waitForStarted(5000) && WaitForPort(FPort, 10000);
    }
    ~TTinyProxyProcess()
    {
        FProcess.terminate();
        if (!FProcess.waitForFinished(5000)) {
            FProcess.kill();
            FProcess.waitForFinished(5000);
        }
    }
    bool Started() const { return FStarted; }
    int Port() const { return FPort; }
    QString Log() const
    {
        QFile file(FDir.filePath(QStringLiteral("tinyproxy.log")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

private:
    // Declared before FProcess and so destroyed after it: the process's files outlive the process
    // object.
    QTemporaryDir FDir;
    QProcess FProcess;
    int FPort = 0;
    bool FStarted = false;
};

// The attributes of the root element of an answer.
inline QMap<QString, QString> RootAttributes(const QString& AXml)
{
    QMap<QString, QString> result;
    QXmlStreamReader reader(AXml);
    // atEnd() is also true after a parse error, so empty or malformed text gives an empty map.
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement) {
            for (const auto& a : reader.attributes())
                result[a.name().toString()] = a.value().toString();
            break;
        }
    }
    return result;
}
