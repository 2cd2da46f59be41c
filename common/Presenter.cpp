// The presenters: Qt Widgets message boxes, or the console with default answers.
#include "Presenter.h"

#include "Utils.h"

#include <QApplication>
#include <QList>
#include <QMessageBox>
#include <QPushButton>

namespace {

// The buttons of a box type, in the order the system places them.
QList<int> Buttons(unsigned AFlags)
{
    switch (AFlags & MB_TYPEMASK) {
    case MB_OKCANCEL:
        return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE:
        return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL:
        return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO:
        return {IDYES, IDNO};
    case MB_RETRYCANCEL:
        return {IDRETRY, IDCANCEL};
    default:
        return {IDOK};
    }
}

QMessageBox::StandardButton ToStandard(int AId)
{
    switch (AId) {
    case IDCANCEL:
        return QMessageBox::Cancel;
    case IDABORT:
        return QMessageBox::Abort;
    case IDRETRY:
        return QMessageBox::Retry;
    case IDIGNORE:
        return QMessageBox::Ignore;
    case IDYES:
        return QMessageBox::Yes;
    case IDNO:
        return QMessageBox::No;
    default:
        return QMessageBox::Ok;
    }
}

QMessageBox::Icon ToIcon(unsigned AFlags)
{
    switch (AFlags & MB_ICONMASK) {
    case MB_ICONHAND:
        return QMessageBox::Critical;
    case MB_ICONQUESTION:
        return QMessageBox::Question;
    case MB_ICONEXCLAMATION:
        return QMessageBox::Warning;
    case MB_ICONASTERISK:
        return QMessageBox::Information;
    default:
        return QMessageBox::NoIcon;
    }
}

std::unique_ptr<IPresenter>& Current()
{
    static std::unique_ptr<IPresenter> presenter;
    return presenter;
}

} // namespace

int DefaultButton(unsigned AFlags)
{
    const QList<int> buttons = Buttons(AFlags);
    const qsizetype index = (AFlags & MB_DEFMASK) >> 8;
    return index < buttons.size() ? buttons.at(index) : buttons.first();
}

int TConsolePresenter::ShowMessage(const QString& AText, const QString& ACaption, unsigned AFlags)
{
    const int answer = DefaultButton(AFlags);
    if (FOut) {
        const QByteArray line = (ACaption + QStringLiteral(": ") + AText + QLatin1Char('\n')).toUtf8();
        std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), FOut);
        std::fflush(FOut);
    }
    LogRecord(QStringLiteral("Message \"%1\": %2").arg(ACaption, AText));
    return answer;
}

int TWidgetsPresenter::ShowMessage(const QString& AText, const QString& ACaption, unsigned AFlags)
{
    QMessageBox box(ToIcon(AFlags), ACaption, AText, QMessageBox::NoButton, QApplication::activeWindow());
    const QList<int> ids = Buttons(AFlags);
    const int defaultId = DefaultButton(AFlags);
    for (int id : ids) {
        QPushButton* button = box.addButton(ToStandard(id));
        if (id == defaultId)
            box.setDefaultButton(button);
    }
    box.exec();
    QAbstractButton* clicked = box.clickedButton();
    if (!clicked) // closed without a button: the escape answer, as the system gives it
        return ids.contains(IDCANCEL) ? IDCANCEL : ids.size() == 1 ? ids.first() : defaultId;
    const QMessageBox::StandardButton standard = box.standardButton(clicked);
    for (int id : ids) {
        if (ToStandard(id) == standard)
            return id;
    }
    return defaultId;
}

IPresenter& Presenter()
{
    std::unique_ptr<IPresenter>& current = Current();
    if (!current) {
        const bool display = !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
        if (display && qobject_cast<QApplication*>(QCoreApplication::instance()))
            current = std::make_unique<TWidgetsPresenter>();
        else
            current = std::make_unique<TConsolePresenter>();
    }
    return *current;
}

std::unique_ptr<IPresenter> SetPresenter(std::unique_ptr<IPresenter> APresenter)
{
    std::unique_ptr<IPresenter> previous = std::move(Current());
    Current() = std::move(APresenter);
    return previous;
}
