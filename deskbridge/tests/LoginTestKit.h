// Test support of the login dialog and its model: a fixture with the reference server of the
// suite, the kernel's server access to it, a session context of its own and application name, and the
// choices the log-in stored; the reference server with a login table of a test's own.
#pragma once

#include "common/Identity.h"
#include "common/KsRegistry.h"
#include "deskbridge/jni/BridgeProcess.h"
#include "deskbridge/kernel/SessionContext.h"
#include "deskbridge/tests/FormsTestKit.h"

#include <QFile>
#include <QTemporaryDir>

// The reference server started with a login table of its own.
class TTableServer {
public:
    explicit TTableServer(const QString& ATable)
    {
        QFile file(FDir.filePath(QStringLiteral("login.xml")));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(ATable.toUtf8());
        file.close();
        FServer = std::make_unique<TAppServerProcess>(QStringList{QStringLiteral("--login-table"), file.fileName()});
    }
    QString URL() const { return FServer->URL(); }

private:
    QTemporaryDir FDir;
    std::unique_ptr<TAppServerProcess> FServer;
};

class TLoginFixture : public TFormsFixture {
protected:
    static void SetUpTestSuite() { Server = new TAppServerProcess(); }
    static void TearDownTestSuite()
    {
        delete Server;
        Server = nullptr;
    }

    void SetUp() override
    {
        TFormsFixture::SetUp();
        // The fixture's session context stands for a run's.
        FOldSession = std::exchange(TBridgeProcess::Get().Session, &Session);
        FOldAppName = ApplicationName;
        ApplicationName = QStringLiteral("Ядро");
        Connect(Server->URL());
    }
    void TearDown() override
    {
        Srvlink::RegisterLoginForm(nullptr);
        Srvlink::FinalizeServer();
        Link = nullptr;
        ApplicationName = FOldAppName;
        TBridgeProcess::Get().Session = FOldSession;
        TFormsFixture::TearDown();
    }

    // The kernel's server access goes to AURL from now on.
    void Connect(const QString& AURL)
    {
        Link = ComPtr<TSessionLink>(new TSessionLink(AURL));
        Srvlink::Init(ComPtr<ISrvLink>(Link.Get()));
    }

    // A value under the root registry path; empty when the key or the value is missing.
    static QString Stored(const QString& AName)
    {
        TRegistry reg(TRegistry::KEY_READ);
        if (!reg.OpenKey(RegRootKeyPath, false) || !reg.ValueExists(AName))
            return QString();
        return reg.ReadString(AName);
    }

    static inline TAppServerProcess* Server = nullptr;
    ComPtr<TSessionLink> Link;
    TSessionContext Session;

private:
    TSessionContext* FOldSession = nullptr;
    QString FOldAppName;
};
