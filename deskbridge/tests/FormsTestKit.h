// Test support of the bridge's windows: the kernel's server access over the client's own HTTP
// session to the reference server, a presenter that answers from a script and records what it
// was shown, driving of modal dialogs, and screenshots under build/screens/.
#pragma once

#include "common/IniFiles.h"
#include "common/NError.h"
#include "common/Presenter.h"
#include "common/tests/TestHome.h"
#include "kernel/Srvlink.h"
#include "platform/EventGuard.h"
#include "platform/com/ComObject.h"
#include "platform/tests/TestSupport.h"
#include "server/session/NServerMain.h"
#include "server/tests/AppServerProcess.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

// The kernel's server access over a session of the client's HTTP connection. Login logs the
// session in (values: password, budget, date and, when present, the new password); a task sent
// while no one is logged in opens a session of "nobody" first, as the session without log-in.
class TSessionLink final : public TComObject<ISrvLink> {
public:
    explicit TSessionLink(const QString& AURL)
    {
        TMemIniFile ini;
        ini.SetText(QStringLiteral("[SERVER]\nServerMode=HTTP\n[HTTP]\nHttpLib=INDY\nURL=") + AURL + QStringLiteral("\n"));
        Session.Init(&ini);
    }

    HRESULT GetSessionValue(int& AValue) override
    {
        AValue = int(Session.SessionID());
        return S_OK;
    }
    HRESULT Login(const QString& AUserName, const QVariant& AValues) override
    {
        return Srvlink::LinkSafeCall([&] {
            const QVariantList values = AValues.toList();
            Session.Close(false);
            Session.Open(AUserName, values.value(0).toString(), values.value(3).toString(), values.value(1).toLongLong(),
                         values.value(2).toDouble());
        });
    }
    HRESULT Reserved3() override { return S_OK; }
    HRESULT Reserved4() override { return S_OK; }
    HRESULT IsInitialized(bool& AValue) override
    {
        AValue = Session.Initialized();
        return S_OK;
    }
    HRESULT ProcessTransactJob(const QString& ARequest, QString& AResponse) override
    {
        return Srvlink::LinkSafeCall([&] {
            if (!Session.Active())
                Session.OpenNoBody();
            Session.ProcessJob(ARequest, AResponse);
        });
    }
    HRESULT StartTransactJob(const QString& ARequest, int& AJobNumber) override
    {
        return Srvlink::LinkSafeCall([&] { AJobNumber = Session.StartJob(ARequest); });
    }
    HRESULT FetchResult(int AJobNumber, QString& AResponse) override
    {
        return Srvlink::LinkSafeCall([&] { Session.FetchJob(AJobNumber, AResponse); });
    }
    HRESULT GetTransactStatus(int AJobNumber, QVariant& AStatus) override
    {
        return Srvlink::LinkSafeCall([&] {
            TNServerJobStatus s;
            Session.GetJobStatus(AJobNumber, s);
            AStatus = QVariantList{QString::number(s.globalWorkAmount), QString::number(s.globalCompletionStatus),
                                   s.globalTaskName, QString::number(s.localWorkAmount),
                                   QString::number(s.localCompletionStatus), s.localTaskName};
        });
    }
    HRESULT CancelTransactJob(int AJobNumber, bool& AResult) override
    {
        return Srvlink::LinkSafeCall([&] { AResult = Session.CancelJob(AJobNumber); });
    }
    HRESULT Fetch(const QString&, const QVariant&, const QVariant&, const QVariant&, const QVariant&, const QVariant&, int,
                  const QVariant&, QVariant&, bool&, qint64&, int&, QVariant&, QVariant&) override
    {
        return E_NOTIMPL;
    }
    HRESULT GetMetadata(const QString&, QVariant&) override { return E_NOTIMPL; }
    HRESULT Reserved13(int& AValue) override
    {
        AValue = 0;
        return S_OK;
    }
    HRESULT Reserved14() override { return S_OK; }

    TNServer Session;
};

// Records every message box, message window and error window; answers message boxes from
// MessageAnswers (else OK, or Yes for a yes/no box) and message windows with their default.
class TFormsPresenter : public IPresenter {
public:
    struct TMessage {
        QString Text, Caption;
        unsigned Flags = 0;
    };
    int ShowMessage(const QString& AText, const QString& ACaption, unsigned AFlags) override
    {
        Messages.append({AText, ACaption, AFlags});
        if (!MessageAnswers.isEmpty())
            return MessageAnswers.takeFirst();
        return (AFlags & MB_TYPEMASK) == MB_YESNO ? IDYES : IDOK;
    }
    int ShowMsgDlg(const TMsgDlgRequest& ARequest) override
    {
        Dialogs << ARequest.Msg;
        return ARequest.DefaultResult;
    }
    int ShowErrorDlg(const TNErrorDlgData& AData) override
    {
        Dialogs << AData.Message;
        return mrCancel;
    }
    QList<TMessage> Messages;
    QList<int> MessageAnswers;
    QStringList Dialogs;
};

// Runs AAction on the modal dialog of type T once it is showing (checked from the event loop;
// the test fails when none shows within the deadline).
template <class T>
void WhenModal(std::function<void(T*)> AAction, int ATimeoutMs = 20000)
{
    auto deadline = std::make_shared<QDeadlineTimer>(ATimeoutMs);
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [AAction, deadline, poll] {
        if (T* dialog = qobject_cast<T*>(QApplication::activeModalWidget()); dialog && dialog->isVisible()) {
            AAction(dialog);
            poll->operator=(nullptr);
            return;
        }
        if (deadline->hasExpired()) {
            ADD_FAILURE() << "no modal " << T::staticMetaObject.className() << " showed";
            poll->operator=(nullptr);
            return;
        }
        QTimer::singleShot(10, *poll);
    };
    QTimer::singleShot(0, *poll);
}

// Saves a window's picture as build/screens/<AName>.png for a person to look at.
inline void SaveScreen(QWidget* AWidget, const QString& AName)
{
    const QString folder = QStringLiteral(KS_BINARY_DIR) + QStringLiteral("/screens");
    QDir().mkpath(folder);
    EXPECT_TRUE(AWidget->grab().save(folder + QLatin1Char('/') + AName + QStringLiteral(".png"))) << AName.toStdString();
}

// A private home, the scripted presenter and errors of the event loop recorded instead of shown.
class TFormsFixture : public TTestHome {
protected:
    void SetUp() override
    {
        TTestHome::SetUp();
        auto presenter = std::make_unique<TFormsPresenter>();
        Presenter = presenter.get();
        FOldPresenter = SetPresenter(std::move(presenter));
        FOldHandler = Platform::SetApplicationErrorHandler([this](std::exception_ptr AError) {
            if (ErrorShown)
                ErrorShown();
            try {
                std::rethrow_exception(AError);
            } catch (const ENError& e) {
                Errors << e.Msg();
                ErrorCodes << e.Code();
            } catch (const Exception& e) {
                Errors << e.Message();
                ErrorCodes << 0;
            } catch (const std::exception& e) {
                Errors << QString::fromUtf8(e.what());
                ErrorCodes << 0;
            }
        });
    }
    void TearDown() override
    {
        Platform::SetApplicationErrorHandler(FOldHandler);
        SetPresenter(std::move(FOldPresenter));
        TTestHome::TearDown();
    }

    TFormsPresenter* Presenter = nullptr;
    QStringList Errors;
    QList<int> ErrorCodes;
    // Called as each error is recorded, before it is.
    std::function<void()> ErrorShown;

private:
    std::unique_ptr<IPresenter> FOldPresenter;
    Platform::TApplicationErrorHandler FOldHandler;
};
