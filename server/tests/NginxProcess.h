// Test helper: Debian's nginx as a child process on a loopback port, with a private configuration,
// private temporary folders and logs in a folder of its own (never the system's service or files).
// It serves a folder as a static origin, or stands as a caching proxy in front of another server.
#pragma once

#include "server/tests/AppServerProcess.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QTextStream>
#include <unistd.h>

class TNginxProcess {
public:
    struct TOptions {
        // The folder served as it is (an origin); empty with Upstream.
        QString Root;
        // A caching proxy in front of this base URL ("http://127.0.0.1:N") instead of a folder.
        QString Upstream;
        // PEM certificate and key: the port speaks https.
        QString CertFile;
        QString KeyFile;
        // Extra lines inside the server block.
        QString ServerLines;
    };

    explicit TNginxProcess(const TOptions& AOptions)
    {
        FPort = ClosedPort();
        const QString dir = FDir.path();
        for (const char* sub : {"tmp", "cache", "logs"})
            QDir(dir).mkpath(QString::fromLatin1(sub));
        QString location;
        if (!AOptions.Upstream.isEmpty()) {
            // The cache takes each file whole from the origin once (Range stripped on the way
            // there, served from the cache), one request at a time for the same file.
            location = QStringLiteral("    location / {\n"
                                      "      proxy_pass %1;\n"
                                      "      proxy_http_version 1.1;\n"
                                      "      proxy_set_header Connection \"\";\n"
                                      "      proxy_cache mirror;\n"
                                      "      proxy_cache_valid 200 1m;\n"
                                      "      proxy_cache_revalidate on;\n"
                                      "      proxy_cache_lock on;\n"
                                      "      proxy_cache_lock_timeout 60s;\n"
                                      "    }\n")
                           .arg(AOptions.Upstream);
        } else {
            location = QStringLiteral("    root %1;\n").arg(AOptions.Root);
        }
        const QString listen = AOptions.CertFile.isEmpty()
                                   ? QStringLiteral("listen 127.0.0.1:%1;").arg(FPort)
                                   : QStringLiteral("listen 127.0.0.1:%1 ssl;\n    ssl_certificate %2;\n    ssl_certificate_key %3;")
                                         .arg(FPort)
                                         .arg(AOptions.CertFile, AOptions.KeyFile);
        const QString config =
            QStringLiteral("daemon off;\n"
                           "worker_processes 1;\n"
                           "%1"
                           "pid %2/nginx.pid;\n"
                           "error_log %2/logs/error.log warn;\n"
                           "events { worker_connections 512; }\n"
                           "http {\n"
                           "  default_type application/octet-stream;\n"
                           "  log_format mirror '$request_method $request_uri $status $body_bytes_sent \"$http_range\" "
                           "$upstream_cache_status $connection $connection_requests';\n"
                           "  access_log %2/logs/access.log mirror;\n"
                           "  client_body_temp_path %2/tmp/body;\n"
                           "  proxy_temp_path %2/tmp/proxy;\n"
                           "  fastcgi_temp_path %2/tmp/fastcgi;\n"
                           "  uwsgi_temp_path %2/tmp/uwsgi;\n"
                           "  scgi_temp_path %2/tmp/scgi;\n"
                           "  proxy_cache_path %2/cache levels=1:2 keys_zone=mirror:10m max_size=2g inactive=1h use_temp_path=off;\n"
                           "  sendfile on;\n"
                           "  keepalive_timeout 60s;\n"
                           "  keepalive_requests 100000;\n"
                           "  server {\n"
                           "    %3\n"
                           "%4%5"
                           "  }\n"
                           "}\n")
                .arg(geteuid() == 0 ? QStringLiteral("user root;\n") : QString(), dir, listen, location, AOptions.ServerLines);
        QFile file(dir + QStringLiteral("/nginx.conf"));
        if (file.open(QIODevice::WriteOnly))
            file.write(config.toUtf8());
        file.close();
        FProcess.setProgram(Program());
        FProcess.setArguments({QStringLiteral("-p"), dir, QStringLiteral("-c"), dir + QStringLiteral("/nginx.conf"),
                               QStringLiteral("-e"), dir + QStringLiteral("/logs/error.log")});
        FProcess.setProcessChannelMode(QProcess::MergedChannels);
        FProcess.start();
        FStarted = FProcess.waitForStarted(5000) && WaitForPort(FPort, 10000);
        EXPECT_TRUE(FStarted) << "nginx did not start: " << FProcess.readAll().constData() << ErrorLog().toStdString();
    }

    ~TNginxProcess()
    {
        // SIGTERM: a fast shutdown of the master and its worker.
        FProcess.terminate();
        if (!FProcess.waitForFinished(5000)) {
            FProcess.kill();
            FProcess.waitForFinished(5000);
        }
    }

    static QString Program() { return QStringLiteral("/usr/sbin/nginx"); }
    static bool Available() { return QFile::exists(Program()); }

    bool Started() const { return FStarted; }
    int Port() const { return FPort; }
    QString URL(const QString& APath = QStringLiteral("/"), bool ASecure = false) const
    {
        return QStringLiteral("%1://127.0.0.1:%2%3").arg(ASecure ? QStringLiteral("https") : QStringLiteral("http")).arg(FPort).arg(APath);
    }
    // The access log's lines so far: method, URI, status, body bytes, "range", cache status,
    // connection number and the request's number on it. nginx writes each line when its request
    // ends.
    QStringList AccessLog() const { return ReadLines(FDir.path() + QStringLiteral("/logs/access.log")); }
    QString ErrorLog() const { return ReadLines(FDir.path() + QStringLiteral("/logs/error.log")).join(u'\n'); }

private:
    static QStringList ReadLines(const QString& AFile)
    {
        QFile file(AFile);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

    QTemporaryDir FDir;
    QProcess FProcess;
    int FPort = 0;
    bool FStarted = false;
};
