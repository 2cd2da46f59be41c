// The seam through which the application shows things to a person: message boxes, the message
// window and standard dialogs (TMsgDlg, TDlg), the server error window (TNErrorDlg), the status
// window of server requests and the small progress window. Without windows here: the console
// presenter (standard error and the log, default answers) is current until a program installs
// the Qt Widgets one (common/forms) because a display is there.
#pragma once

#include "common/MsgDlgTypes.h"

#include "platform/com/Com.h"
#include "platform/com/ComObject.h"

#include <QList>
#include <QString>
#include <cstdio>
#include <memory>

// Message-box style bits as the system writes them: buttons (low 4 bits), icon (next 4 bits),
// default button (next 4 bits). Other bits are accepted and ignored.
enum : unsigned {
    MB_OK = 0x0,
    MB_OKCANCEL = 0x1,
    MB_ABORTRETRYIGNORE = 0x2,
    MB_YESNOCANCEL = 0x3,
    MB_YESNO = 0x4,
    MB_RETRYCANCEL = 0x5,
    MB_ICONHAND = 0x10,
    MB_ICONERROR = MB_ICONHAND,
    MB_ICONSTOP = MB_ICONHAND,
    MB_ICONQUESTION = 0x20,
    MB_ICONEXCLAMATION = 0x30,
    MB_ICONWARNING = MB_ICONEXCLAMATION,
    MB_ICONASTERISK = 0x40,
    MB_ICONINFORMATION = MB_ICONASTERISK,
    MB_DEFBUTTON1 = 0x000,
    MB_DEFBUTTON2 = 0x100,
    MB_DEFBUTTON3 = 0x200,
    MB_TYPEMASK = 0xF,
    MB_ICONMASK = 0xF0,
    MB_DEFMASK = 0xF00,
};

// Identifiers of the button that closed a message box.
enum : int {
    IDOK = 1,
    IDCANCEL = 2,
    IDABORT = 3,
    IDRETRY = 4,
    IDIGNORE = 5,
    IDYES = 6,
    IDNO = 7,
};

// The status window of a running server request (title, information text, progress bar, and
// the buttons "Скрыть" (result 1) and "Отмена" (result 2)). Reference-counted; main thread.
struct IStatusForm : IUnknown {
    static constexpr IID IID_ = MakeGuid("{678E3D22-3F61-46F0-BC5B-9FC311FA4E44}");
    virtual QString GetCaption() = 0;
    virtual void SetCaption(const QString& AValue) = 0;
    virtual QString GetInfo() = 0;
    virtual void SetInfo(const QString& AValue) = 0;
    // True: a normal bar; false: a running (marquee) bar.
    virtual bool GetProgressMode() = 0;
    virtual void SetProgressMode(bool AValue) = 0;
    virtual int GetMax() = 0;
    virtual void SetMax(int AValue) = 0;
    virtual int GetPosition() = 0;
    virtual void SetPosition(int AValue) = 0;
    // Shows the window and waits in an event loop of its own; returns 1 ("Скрыть"), 2
    // ("Отмена") or 8 (ended by Close).
    virtual int ShowModal() = 0;
    virtual void Show() = 0;
    virtual void Hide() = 0;
    // Ends a modal state with result 8; a window that is not modal is closed.
    virtual void Close() = 0;
    // Modal without a loop of its own: the program's other windows refuse input until unsetModal.
    virtual void setModal() = 0;
    // Ends what setModal began, then Close.
    virtual void unsetModal() = 0;

protected:
    ~IStatusForm() = default;
};

// The small progress window of a wait or a file copy (caption, status line, progress bar with
// step 1, maximum 100 until set). Main thread.
class IProgressForm {
public:
    virtual ~IProgressForm() = default;
    virtual void SetCaption(const QString& AValue) = 0;
    // Only the status line.
    virtual void SetStatusText(const QString& AValue) = 0;
    // One step forward (the bar stays full past its maximum), the status line, and pending
    // events processed so that the change shows at once.
    virtual void SetStatus(const QString& AValue) = 0;
    virtual int Max() const = 0;
    virtual void SetMax(int AValue) = 0;
    virtual int Position() const = 0;
    // Shows the window and paints it.
    virtual void Show() = 0;
    // ADone bytes of the file AName have arrived, of ATotal (negative: size unknown). Only the
    // console form on a terminal shows it (one line redrawn in place); this base shows nothing.
    virtual void SetTransfer(const QString& AName, qint64 ADone, qint64 ATotal) {}
};

// Bits of a status window's flags (CreateStatusForm).
enum TStatusFormFlags : int {
    sfCancelButton = 0x01, // shows "Отмена"
    sfHideButton = 0x02,   // shows "Скрыть"
};

// The terminal line of a download: the file, its percentage, the bytes so far (and of the total),
// the rate and the time left, e.g. "Загрузка core.bpl  45%  450,0 МБ из 1,0 ГБ  11,3 МБ/с
// осталось 0:49". A negative ATotal leaves out the percentage and the time left; ASeconds below
// a tenth gives no rate yet. Cut to AWidth characters (0: uncut), the file name first.
QString TransferLine(const QString& AName, qint64 ADone, qint64 ATotal, double ASeconds, int AWidth);

class IPresenter {
public:
    virtual ~IPresenter() = default;
    // Shows a message box with the text, caption and style bits and returns the identifier of
    // the button that closed it. Main thread.
    virtual int ShowMessage(const QString& AText, const QString& ACaption, unsigned AFlags) = 0;
    // Shows the message window or the standard dialog modally and returns its modal result.
    // This base answers with the request's default result and shows nothing.
    virtual int ShowMsgDlg(const TMsgDlgRequest& ARequest) { return ARequest.DefaultResult; }
    // Shows the server error window modally and returns its modal result (mrYes, mrYesToAll,
    // mrCancel). This base answers with the window's default button and shows nothing.
    virtual int ShowErrorDlg(const TNErrorDlgData& AData) { return AData.CanIgnore ? mrYes : mrCancel; }
    // A new status window, hidden; AFlags: TStatusFormFlags. Main thread.
    // This base gives the console form (standard error and the log).
    virtual ComPtr<IStatusForm> CreateStatusForm(int AFlags);
    // A new progress window, hidden until Show. Main thread. This base gives the console form.
    virtual std::unique_ptr<IProgressForm> CreateProgressForm();
    // True when a person answers the questions this presenter asks (false when they take their
    // default answer unseen).
    virtual bool Attended() const { return true; }
};

// The buttons (ID*) of a box type, in the order the system places them.
QList<int> MessageBoxButtons(unsigned AFlags);
// The button identifier that the style bits make the default (MB_DEFBUTTONn of the box's
// buttons; a default past the last button falls back to the first).
int DefaultButton(unsigned AFlags);

// Writes each message to a stream (standard error unless given) and to the log, and answers
// with the default button. Never waits for a person.
class TConsolePresenter : public IPresenter {
public:
    explicit TConsolePresenter(std::FILE* AOut = stderr) : FOut(AOut) {}
    int ShowMessage(const QString& AText, const QString& ACaption, unsigned AFlags) override;
    // The message, details and buttons of the window, then the default answer.
    int ShowMsgDlg(const TMsgDlgRequest& ARequest) override;
    // The title, rows, details and buttons of the window, then the default answer.
    int ShowErrorDlg(const TNErrorDlgData& AData) override;
    // Forms that write what the windows would show to the stream and the log.
    ComPtr<IStatusForm> CreateStatusForm(int AFlags) override;
    std::unique_ptr<IProgressForm> CreateProgressForm() override;
    // Nobody answers: every question takes its default.
    bool Attended() const override { return false; }

private:
    void Write(const QString& AText);

    std::FILE* FOut;
};

// The current presenter: the one last set, else the console presenter. Main thread.
IPresenter& Presenter();
// The status window of the current presenter (the updater's forms presenter gives the real
// window; elsewhere it is the console form).
ComPtr<IStatusForm> CreateStatusForm(int AFlags);
// Makes APresenter current (null: the console presenter from the next use); returns the previous one.
std::unique_ptr<IPresenter> SetPresenter(std::unique_ptr<IPresenter> APresenter);
