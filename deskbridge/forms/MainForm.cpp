// The bridge's hidden main form.
#include "deskbridge/forms/MainForm.h"

#include <QCoreApplication>
#include <QPointer>

namespace {
QPointer<TMainForm> TheMainForm;
}

TMainForm* MainForm() { return TheMainForm; }

void TMainForm::Post(TMessage AMessage)
{
    if (TheMainForm)
        QCoreApplication::postEvent(TheMainForm, new QEvent(EventType(AMessage)));
}

TMainForm::TMainForm(QWidget* AParent) : QMainWindow(AParent) { TheMainForm = this; }

TMainForm::~TMainForm() = default;

void TMainForm::RefreshCaption() {}

bool TMainForm::CloseQuery() { return true; }

bool TMainForm::event(QEvent* AEvent) { return QMainWindow::event(AEvent); }

void TMainForm::closeEvent(QCloseEvent* AEvent) { QMainWindow::closeEvent(AEvent); }
