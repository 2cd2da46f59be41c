// The seam through which the system shows things to a person: a Qt Widgets presenter when a
// display is there, a console presenter (standard error and the log, default answers) otherwise.
// Message boxes, the message window and standard dialogs (TMsgDlg, TDlg) and the server error
// window (TNErrorDlg); the status and progress windows join this interface later.
#pragma once

#include "forms/MsgDlgTypes.h"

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
};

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

private:
    void Write(const QString& AText);

    std::FILE* FOut;
};

// The real windows: message boxes as the standard dialog of TDlg, TMsgDlg and TNErrorDlg. Needs
// a QApplication.
class TWidgetsPresenter : public IPresenter {
public:
    int ShowMessage(const QString& AText, const QString& ACaption, unsigned AFlags) override;
    int ShowMsgDlg(const TMsgDlgRequest& ARequest) override;
    int ShowErrorDlg(const TNErrorDlgData& AData) override;
};

// The current presenter. Chosen on first use when none was set: Qt Widgets when DISPLAY or
// WAYLAND_DISPLAY is set and a QApplication exists, else the console presenter. Main thread.
IPresenter& Presenter();
// Makes APresenter current (null: choose again on next use); returns the previous one.
std::unique_ptr<IPresenter> SetPresenter(std::unique_ptr<IPresenter> APresenter);
