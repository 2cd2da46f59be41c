// The status window behind IStatusForm, and the presenter that shows the updater's windows with
// Qt Widgets.
#include "updater/forms/Status_Helper.h"

#include "updater/forms/SkReg_Form.h"
#include "platform/MainThread.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>

// Puts a TStatusForm behind the IStatusForm interface and forwards the calls to it: title and text
// live in the form's labels, progress and modal state in the form itself. The form is made without
// a parent widget, so the unique_ptr alone frees it. AFlags is read only here and fixes which
// buttons are visible; with neither bit set, the caller has to end the window itself.
// TFormsPresenter hands out these adapters and the progress windows.
TStatusFormAdapter::TStatusFormAdapter(int AFlags) : FForm(std::make_unique<TStatusForm>())
{
    Platform::AssertMainThread();
    FForm->btnCancel->setVisible(AFlags & sfCancelButton);
    FForm->btnBackground->setVisible(AFlags & sfHideButton);
}

TStatusFormAdapter::~TStatusFormAdapter()
{
    // Runs while FForm is still alive; the form's own destructor then releases any windows it had
    // made modal.
    Close();
}

QString TStatusFormAdapter::GetCaption()
{
    return FForm->labCaption->text();
}

void TStatusFormAdapter::SetCaption(const QString& AValue)
{
    FForm->labCaption->setText(AValue);
}

QString TStatusFormAdapter::GetInfo()
{
    return FForm->labInfo->text();
}

void TStatusFormAdapter::SetInfo(const QString& AValue)
{
    FForm->labInfo->setText(AValue);
}

bool TStatusFormAdapter::GetProgressMode()
{
    return FForm->ProgressMode();
}

void TStatusFormAdapter::SetProgressMode(bool AValue)
{
    FForm->SetProgressMode(AValue);
}

int TStatusFormAdapter::GetMax()
{
    return FForm->Max();
}

void TStatusFormAdapter::SetMax(int AValue)
{
    FForm->SetMax(AValue);
}

int TStatusFormAdapter::GetPosition()
{
    return FForm->Position();
}

void TStatusFormAdapter::SetPosition(int AValue)
{
    FForm->SetPosition(AValue);
}

int TStatusFormAdapter::ShowModal()
{
    Platform::AssertMainThread();
    return FForm->ShowModal();
}

void TStatusFormAdapter::Show()
{
    Platform::AssertMainThread();
    FForm->show();
}

void TStatusFormAdapter::Hide()
{
    FForm->hide();
}

void TStatusFormAdapter::Close()
{
    // After setModal this only records mrClose and leaves the window on screen; unsetModal is the
    // call that takes it down.
    FForm->CloseForm();
}

void TStatusFormAdapter::setModal()
{
    FForm->setModal();
}

void TStatusFormAdapter::unsetModal()
{
    // The order matters: CloseForm hides the window only when the modal flag is already cleared.
    // Called the other way round, it would record mrClose and leave the window visible.
    FForm->unsetModal();
    Close();
}

ComPtr<IStatusForm> TFormsPresenter::CreateStatusForm(int AFlags)
{
    Platform::AssertMainThread();
    return ComPtr<IStatusForm>(new TStatusFormAdapter(AFlags));
}

std::unique_ptr<IProgressForm> TFormsPresenter::CreateProgressForm()
{
    Platform::AssertMainThread();
    return std::make_unique<TProgForm>();
}

bool InstallFormsPresenter()
{
    return InstallWindows(std::make_unique<TFormsPresenter>());
}
