// The bridge's login dialog and the re-login object the kernel calls when the server closed the
// session: years, budgets as a tree and a combo box, dates, user and password.
#pragma once

#include "kernel/Srvlink.h"
#include "platform/com/ComObject.h"

#include <QDialog>

class TLoginForm : public QDialog {
    Q_OBJECT

public:
    explicit TLoginForm(QWidget* AParent = nullptr);
    ~TLoginForm() override;
};

// The kernel's ILoginForm: runs the re-login dialog; on OK sets the working date and refreshes
// the main form.
class TLoginObject final : public TComObject<ILoginForm> {
public:
    HRESULT Execute(bool& AResult) override;
};

// Registers a TLoginObject with the kernel (the library's initialisation) and unregisters it,
// clearing the session texts (its finalisation).
void RegisterLoginObject();
void UnregisterLoginObject();
