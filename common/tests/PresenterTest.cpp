// The presenters: default answers on the console, real message boxes with Qt Widgets.
#include "common/tests/DialogTestKit.h"
#include "common/tests/TestHome.h"
#include "common/NClipboard.h"
#include "common/Presenter.h"
#include "common/forms/WidgetsPresenter.h"
#include "platform/tests/TestSupport.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdio>

// Checks which button a message box call answers with, both when the default is taken and when a
// person presses a key. DefaultButton works the answer out from the MB_ flags, TConsolePresenter
// writes the message and returns that default, and TWidgetsPresenter shows a QMessageBox and
// returns the button pressed. Presenter() gives the presenter in force, which SetPresenter and
// InstallWindows exchange, so the test that changes it puts the previous one back. The last test
// passes text through the clipboard.
TEST(Presenter, DefaultButton)
{
    // MB_DEFBUTTON2 and 3 count through the buttons of the set, and no such flag means the first:
    // Abort, Retry, Ignore with the second gives IDRETRY.
    const struct {
        unsigned Flags;
        int Id;
    } cases[] = {
        {MB_OK, IDOK},
        {MB_OK | MB_ICONERROR, IDOK},
        {MB_OKCANCEL, IDOK},
        {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
        {MB_YESNO | MB_ICONQUESTION, IDYES},
        {MB_YESNO | MB_DEFBUTTON2, IDNO},
        {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
        {MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, IDRETRY},
        {MB_RETRYCANCEL, IDRETRY},
        {MB_OK | MB_DEFBUTTON3, IDOK}, // past the last button: the first
    };
    for (const auto& c : cases)
        EXPECT_EQ(DefaultButton(c.Flags), c.Id) << std::hex << c.Flags;
}

class ConsolePresenter : public TTestHome {};

TEST_F(ConsolePresenter, WritesStreamAndLogAndAnswersDefault)
{
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    TConsolePresenter presenter(out);
    // The second button is the default here, so an answer that ignored the flags and took the
    // first would be IDYES and fail.
    EXPECT_EQ(presenter.ShowMessage(QStringLiteral("Продолжить?"), QStringLiteral("Обновление"), MB_YESNO | MB_DEFBUTTON2), IDNO);
    // C requires a reposition between writing and reading one stream, and the text starts at its
    // beginning.
    std::rewind(out);
    char buffer[256] = {};
    const size_t n = std::fread(buffer, 1, sizeof buffer - 1, out);
    std::fclose(out);
    EXPECT_EQ(QString::fromUtf8(buffer, static_cast<qsizetype>(n)), QStringLiteral("Обновление: Продолжить?\n"));

    QFile log(LogPath + QStringLiteral("VktBoot.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    // Only the end is compared, as the log line has more in front; it ends in CR LF where the
    // console stream gets a bare LF.
    EXPECT_TRUE(QString::fromUtf8(log.readAll()).endsWith(QStringLiteral(" Message \"Обновление\": Продолжить?\r\n")));
}

TEST(Presenter, TheConsoleAnswersUntilAProgramInstallsWindowsOnADisplay)
{
    // Null brings back the console presenter; the one displaced is owned here until the end of the
    // test.
    std::unique_ptr<IPresenter> previous = SetPresenter(nullptr);
    EXPECT_NE(dynamic_cast<TConsolePresenter*>(&Presenter()), nullptr);
    {
        TScopedEnv x11("DISPLAY", QByteArray(), true);
        TScopedEnv wayland("WAYLAND_DISPLAY", QByteArray(), true);
        EXPECT_FALSE(InstallWindows());
        EXPECT_NE(dynamic_cast<TConsolePresenter*>(&Presenter()), nullptr);
    }
    {
        TScopedEnv x11("DISPLAY", ":0");
        EXPECT_NE(dynamic_cast<TConsolePresenter*>(&Presenter()), nullptr) << "a display alone shows no window";
        EXPECT_TRUE(InstallWindows());
        EXPECT_NE(dynamic_cast<TWidgetsPresenter*>(&Presenter()), nullptr);
    }
    // Without this, later tests in the same process would find the widgets presenter installed.
    SetPresenter(std::move(previous));
}

TEST(Presenter, WidgetsBoxShowsFlagsAndReturnsButtonPressed)
{
    const struct {
        unsigned Flags;
        int Key; // Qt::Key_Return presses the default button, Qt::Key_Escape closes
        QMessageBox::Icon Icon;
        int Buttons;
        int Id;
    } cases[] = {
        {MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, Qt::Key_Return, QMessageBox::Question, 2, IDNO},
        {MB_OK | MB_ICONERROR, Qt::Key_Return, QMessageBox::Critical, 1, IDOK},
        {MB_OKCANCEL | MB_ICONINFORMATION, Qt::Key_Escape, QMessageBox::Information, 2, IDCANCEL},
        {MB_YESNOCANCEL | MB_ICONWARNING, Qt::Key_Return, QMessageBox::Warning, 3, IDYES},
    };
    for (const auto& c : cases) {
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        int buttons = 0;
        QString text, title;
        TWidgetsPresenter presenter;
        const int answer = dlgtest::RunModal(
            [&] { return presenter.ShowMessage(QStringLiteral("Текст"), QStringLiteral("Заголовок"), c.Flags); },
            [&](QWidget* AWindow) {
                auto* box = qobject_cast<QMessageBox*>(AWindow);
                ASSERT_NE(box, nullptr);
                // Everything is copied out before the key press, which closes the box.
                icon = box->icon();
                buttons = static_cast<int>(box->buttons().size());
                text = box->text();
                title = box->windowTitle();
                QTest::keyClick(box, static_cast<Qt::Key>(c.Key));
            });
        EXPECT_EQ(answer, c.Id) << std::hex << c.Flags;
        EXPECT_EQ(icon, c.Icon);
        EXPECT_EQ(buttons, c.Buttons);
        EXPECT_EQ(text, QStringLiteral("Текст"));
        EXPECT_EQ(title, QStringLiteral("Заголовок"));
    }
}

TEST(NClipboard, RoundTripsUnicodeText)
{
    Clipboard().SetAsText(QStringLiteral("Ошибка сервера: текст"));
    EXPECT_EQ(Clipboard().AsText(), QStringLiteral("Ошибка сервера: текст"));
}
