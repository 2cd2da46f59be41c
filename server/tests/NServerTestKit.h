// Test support for the session, job, error and task tests: a presenter that answers from a script
// and records what it was shown, a status window that records its state, and a fixture with the
// reference server and a session on it.
#pragma once

#include "common/IniFiles.h"
#include "common/NError.h"
#include "common/Presenter.h"
#include "common/ScopedSetting.h"
#include "common/XMLPr.h"
#include "platform/EventGuard.h"
#include "platform/com/ComObject.h"
#include "platform/tests/TestSupport.h"
#include "server/errors/NServerHandlers.h"
#include "server/jobs/NServerJobs.h"
#include "server/session/NServerMain.h"
#include "server/tasks/NServerExec.h"
#include "server/tests/AppServerProcess.h"

#include <QEventLoop>
#include <QTimer>
#include <functional>
#include <memory>

// A status window that records what it is told. ShowModal runs an event loop until Close or
// EndModal; OnModal, when set, runs once that loop has started.
class TFakeStatusForm : public TComObject<IStatusForm> {
public:
    explicit TFakeStatusForm(int AFlags) : Flags(AFlags) {}
    QString GetCaption() override { return Caption; }
    void SetCaption(const QString& AValue) override { Caption = AValue; }
    QString GetInfo() override { return Info; }
    void SetInfo(const QString& AValue) override
    {
        Info = AValue;
        Infos << AValue;
    }
    bool GetProgressMode() override { return ProgressMode; }
    void SetProgressMode(bool AValue) override { ProgressMode = AValue; }
    int GetMax() override { return Max; }
    void SetMax(int AValue) override { Max = AValue; }
    int GetPosition() override { return Position; }
    void SetPosition(int AValue) override
    {
        Position = AValue;
        Positions << AValue;
    }
    int ShowModal() override
    {
        Modal = true;
        ++Shown;
        if (OnModal)
            QTimer::singleShot(0, [this] { OnModal(this); });
        FLoop.exec();
        Modal = false;
        return Result;
    }
    void Show() override { ++Shown; }
    void Hide() override { ++Hidden; }
    void Close() override
    {
        ++Closed;
        EndModal(8);
    }
    void setModal() override {}
    void unsetModal() override { Close(); }
    void EndModal(int AResult)
    {
        Result = AResult;
        FLoop.quit();
    }

    int Flags;
    QString Caption, Info;
    QStringList Infos;
    QList<int> Positions;
    bool ProgressMode = false;
    int Max = 0, Position = 0, Shown = 0, Hidden = 0, Closed = 0, Result = 0;
    bool Modal = false;
    std::function<void(TFakeStatusForm*)> OnModal;

private:
    QEventLoop FLoop;
};

// Answers dialogs from queues (the default answer when a queue is empty) and records them.
class TScriptedPresenter : public IPresenter {
public:
    int ShowMessage(const QString& AText, const QString&, unsigned) override
    {
        Messages << AText;
        return IDOK;
    }
    int ShowMsgDlg(const TMsgDlgRequest& ARequest) override
    {
        Dialogs << ARequest;
        return DialogAnswers.isEmpty() ? ARequest.DefaultResult : DialogAnswers.takeFirst();
    }
    int ShowErrorDlg(const TNErrorDlgData& AData) override
    {
        ErrorDialogs << AData;
        return ErrorAnswers.isEmpty() ? mrCancel : ErrorAnswers.takeFirst();
    }
    ComPtr<IStatusForm> CreateStatusForm(int AFlags) override
    {
        ComPtr<TFakeStatusForm> form(new TFakeStatusForm(AFlags));
        if (OnForm)
            OnForm(form.Get());
        Forms << form;
        return ComPtr<IStatusForm>(form.Get());
    }
    QStringList DialogTexts() const
    {
        QStringList texts;
        for (const auto& d : Dialogs)
            texts << d.Msg;
        return texts;
    }

    QStringList Messages;
    QList<TMsgDlgRequest> Dialogs;
    QList<int> DialogAnswers;
    QList<TNErrorDlgData> ErrorDialogs;
    QList<int> ErrorAnswers;
    QList<ComPtr<TFakeStatusForm>> Forms;
    std::function<void(TFakeStatusForm*)> OnForm;
};

// The reference server for the whole suite, the scripted presenter, the standard handlers and
// exceptions of queued calls collected instead of shown.
class TNServerFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { FServer = new TAppServerProcess(); }
    static void TearDownTestSuite()
    {
        delete FServer;
        FServer = nullptr;
    }

    void SetUp() override
    {
        auto presenter = std::make_unique<TScriptedPresenter>();
        Presenter = presenter.get();
        FPrevious = SetPresenter(std::move(presenter));
        InstallNServerHandlers();
        FPreviousHandler = Platform::SetApplicationErrorHandler([this](std::exception_ptr AError) {
            try {
                std::rethrow_exception(AError);
            } catch (const Exception& e) {
                QueuedErrors << e.ClassName() + QStringLiteral(": ") + e.Message();
            } catch (const std::exception& e) {
                QueuedErrors << QString::fromUtf8(e.what());
            } catch (...) {
                QueuedErrors << QStringLiteral("Unknown exception");
            }
        });
    }

    void TearDown() override
    {
        FSessions.clear();
        Platform::SetApplicationErrorHandler(FPreviousHandler);
        RemoveNServerHandlers();
        SetPresenter(std::move(FPrevious));
    }

    static QString URL(const QString& APath = QStringLiteral("/")) { return FServer->URL(APath); }

    // A session initialised for the reference server (not logged in), owned by the fixture.
    TNServer& NewSession(const QString& AHttpLib = QStringLiteral("INDY"), const QString& APath = QStringLiteral("/"),
                         const QString& AServerSection = QString())
    {
        TMemIniFile ini;
        ini.SetText(QStringLiteral("[SERVER]\nServerMode=HTTP\n") + AServerSection + QStringLiteral("\n[HTTP]\nHttpLib=")
                    + AHttpLib + QStringLiteral("\nURL=") + URL(APath) + QStringLiteral("\n"));
        FSessions.push_back(std::make_unique<TNServer>());
        FSessions.back()->Init(&ini);
        return *FSessions.back();
    }

    // A task element parsed from AXml.
    static TXMLNode Task(const QString& AXml) { return LoadXMLRoot(AXml); }

    static TAppServerProcess* FServer;
    TScriptedPresenter* Presenter = nullptr;
    QStringList QueuedErrors;

private:
    std::unique_ptr<IPresenter> FPrevious;
    Platform::TApplicationErrorHandler FPreviousHandler;
    std::vector<std::unique_ptr<TNServer>> FSessions;
};

inline TAppServerProcess* TNServerFixture::FServer = nullptr;
