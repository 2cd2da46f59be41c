// The status and progress windows with real widgets (offscreen): modal results, modality
// without a loop of its own, nesting, the console forms, and a screenshot of each window.
#include "updater/forms/SkReg_Form.h"
#include "updater/forms/Status_Helper.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>
#include <gtest/gtest.h>

namespace {

// Saves a window's picture under build/screens/ for a person to look at.
void SaveScreen(QWidget* AWindow, const QString& AName)
{
    // The folder lies under the build directory, and mkpath creates missing parents and also
    // succeeds when the folder is already there. A failed save is reported with EXPECT, so it
    // marks the test as failed but lets the remaining checks run.
    const QString folder = QStringLiteral(KS_BINARY_DIR) + QStringLiteral("/screens");
    QDir().mkpath(folder);
    EXPECT_TRUE(AWindow->grab().save(folder + u'/' + AName + QStringLiteral(".png")));
}

// Runs AAction once the status window is shown (from inside its modal loop).
void WhenShown(TStatusForm* AForm, std::function<void()> AAction)
{
    // The timer is a child of the form, so it goes away with the form if the window is never
    // shown. Its ticks are delivered by whichever event loop is running, which is how the action
    // gets to run inside a blocking ShowModal.
    auto* timer = new QTimer(AForm);
    QObject::connect(timer, &QTimer::timeout, AForm, [AForm, timer, AAction] {
        // A tick may arrive before the window is up; the timer then keeps running and asks again
        // 10 ms later.
        if (!AForm->isVisible())
            return;
        // Stopping comes before the action, because the action may process events and a further
        // tick would run it twice. The timer is inside its own timeout signal here, so it is
        // deleted later rather than at once, which also keeps this lambda and its captures alive
        // until the action returns.
        timer->stop();
        timer->deleteLater();
        AAction();
    });
    timer->start(10);
}

bool WaitActive(QWidget* AWindow)
{
    // Activation takes effect through events, so the request alone proves nothing. The wait runs
    // the event loop until the window is active and gives false after 5 seconds, which callers
    // turn into a fatal failure.
    AWindow->activateWindow();
    return QTest::qWaitFor([AWindow] { return QApplication::activeWindow() == AWindow; }, 5000);
}

// An ordinary window of the program with a button that counts its clicks.
struct TMainWindow {
    TMainWindow()
    {
        Window.setWindowTitle(QStringLiteral("Главное окно"));
        auto* layout = new QVBoxLayout(&Window);
        Button = new QPushButton(QStringLiteral("Действие"), &Window);
        layout->addWidget(Button);
        // The lambda holds the address of this object, so a TMainWindow must stay where it was
        // built and not be copied or moved.
        QObject::connect(Button, &QPushButton::clicked, [this] { ++Clicks; });
        Window.resize(300, 120);
        Window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&Window));
    }
    // A property that is not set also reads as 0 here. Tests that need to know the property is
    // gone ask isValid() on the property itself.
    int UpdateCount() const { return Window.property("UpdateCount").toInt(); }

    QWidget Window;
    QPushButton* Button = nullptr;
    int Clicks = 0;
};

} // namespace

TEST(StatusForm, ButtonsFollowTheFlags)
{
    TFormsPresenter presenter;
    // The flags are bits: 1 gives the cancel button, 2 the background button, so 3 shows both and
    // 0 neither.
    const std::tuple<int, bool, bool> cases[] = {{0, false, false}, {1, true, false}, {2, false, true}, {3, true, true}};
    for (const auto& [flags, cancel, background] : cases) {
        ComPtr<IStatusForm> form = presenter.CreateStatusForm(flags);
        auto* adapter = static_cast<TStatusFormAdapter*>(form.Get());
        // The form has not been shown, so isVisible() would be false for both buttons. isVisibleTo
        // asks whether the button would appear once its form does.
        EXPECT_EQ(adapter->Form()->btnCancel->isVisibleTo(adapter->Form()), cancel) << flags;
        EXPECT_EQ(adapter->Form()->btnBackground->isVisibleTo(adapter->Form()), background) << flags;
        EXPECT_EQ(adapter->Form()->btnCancel->text(), "Отмена");
        EXPECT_EQ(adapter->Form()->btnBackground->text(), "Скрыть");
        EXPECT_EQ(form->GetCaption(), "Выполнение...");
        EXPECT_EQ(form->GetInfo(), QString());
    }
}

TEST(StatusForm, ModalResultsWithFlags3)
{
    TFormsPresenter presenter;
    struct TCase {
        const char* Name;
        std::function<void(TStatusFormAdapter*)> End;
        int Result;
    };
    // Each way of ending the loop has its own result, except that Esc counts as the cancel button:
    // both give 2.
    const TCase cases[] = {
        {"Скрыть", [](TStatusFormAdapter* A) { QTest::mouseClick(A->Form()->btnBackground, Qt::LeftButton); }, 1},
        {"Отмена", [](TStatusFormAdapter* A) { QTest::mouseClick(A->Form()->btnCancel, Qt::LeftButton); }, 2},
        {"Esc", [](TStatusFormAdapter* A) { QTest::keyClick(A->Form(), Qt::Key_Escape); }, 2},
        {"Close", [](TStatusFormAdapter* A) { A->Close(); }, 8},
    };
    for (const TCase& c : cases) {
        ComPtr<IStatusForm> form = presenter.CreateStatusForm(3);
        auto* adapter = static_cast<TStatusFormAdapter*>(form.Get());
        form->SetCaption(QStringLiteral("Запрос к серверу"));
        form->SetInfo(QStringLiteral("Формирование отчёта"));
        // This has to be set up before ShowModal, which does not return until something ends the
        // loop. The lambda captures by reference, which holds because ShowModal returns within the
        // same pass of the for loop.
        WhenShown(adapter->Form(), [&] { c.End(adapter); });
        EXPECT_EQ(form->ShowModal(), c.Result) << c.Name;
        EXPECT_FALSE(adapter->Form()->isVisible()) << c.Name;
    }
}

TEST(StatusForm, ProgressAndScreenshot)
{
    ComPtr<IStatusForm> form(new TStatusFormAdapter(3));
    auto* adapter = static_cast<TStatusFormAdapter*>(form.Get());
    form->SetCaption(QStringLiteral("Выполнение запроса к серверу приложения..."));
    form->SetInfo(QStringLiteral("Расчёт сводной бюджетной росписи по всем получателям бюджетных средств. "
                                 "Это может занять несколько минут; окно можно скрыть, запрос продолжится."));
    form->SetMax(10);
    form->SetPosition(4);
    EXPECT_EQ(form->GetMax(), 10);
    EXPECT_EQ(form->GetPosition(), 4);
    // With progress mode off the bar's maximum becomes 0, which Qt draws as a busy indicator.
    // Turning it on again must bring back 10 and 4, so the maximum and position have to survive
    // the switch.
    form->SetProgressMode(false);
    EXPECT_FALSE(form->GetProgressMode());
    EXPECT_EQ(adapter->Form()->ProgressBar->maximum(), 0); // running bar
    form->SetProgressMode(true);
    EXPECT_EQ(adapter->Form()->ProgressBar->maximum(), 10);
    EXPECT_EQ(adapter->Form()->ProgressBar->value(), 4);
    form->Show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(adapter->Form()));
    EXPECT_EQ(adapter->Form()->windowTitle(), "Статус");
    SaveScreen(adapter->Form(), QStringLiteral("StatusForm"));
    form->Close();
    EXPECT_FALSE(adapter->Form()->isVisible());
}

// While a status window is modal without a loop of its own, a click on another window of the
// program is swallowed (with a flash and the bell); the status window itself takes clicks; once
// released, the other window takes clicks again.
TEST(StatusForm, SetModalRefusesClicksElsewhere)
{
    TMainWindow main;
    ComPtr<IStatusForm> form(new TStatusFormAdapter(3));
    auto* adapter = static_cast<TStatusFormAdapter*>(form.Get());
    // This call shows the window and returns at once, unlike ShowModal, so the test itself plays
    // the part of the running work.
    form->setModal();
    EXPECT_TRUE(adapter->Form()->isVisible());
    ASSERT_TRUE(WaitActive(adapter->Form()));
    EXPECT_EQ(main.UpdateCount(), 1);

    // The counter is static and shared by all status forms, so earlier tests may have raised it;
    // only the difference is compared.
    const int refusedBefore = TStatusForm::RefusedClicks();
    QTest::mouseClick(main.Button, Qt::LeftButton);
    EXPECT_EQ(main.Clicks, 0);
    EXPECT_EQ(TStatusForm::RefusedClicks(), refusedBefore + 1);
    QTest::mouseClick(adapter->Form()->btnCancel, Qt::LeftButton);
    EXPECT_EQ(adapter->Form()->ModalResult(), 2);
    EXPECT_TRUE(adapter->Form()->isVisible()); // no loop to end: the caller decides
    // Close replaces the result 2 left by the cancel button with 8, yet the window stays up while
    // it is modal. The closing is put off until unsetModal.
    form->Close();
    EXPECT_EQ(adapter->Form()->ModalResult(), 8);
    EXPECT_TRUE(adapter->Form()->isVisible());

    form->unsetModal(); // then closes
    EXPECT_FALSE(adapter->Form()->isVisible());
    // The property must be removed, not left at 0, which UpdateCount() could not tell apart.
    EXPECT_FALSE(main.Window.property("UpdateCount").isValid());
    ASSERT_TRUE(WaitActive(&main.Window));
    QTest::mouseClick(main.Button, Qt::LeftButton);
    EXPECT_EQ(main.Clicks, 1);
    form->unsetModal(); // a second call does nothing
    EXPECT_FALSE(main.Window.property("UpdateCount").isValid());
}

// Two status windows made modal one after the other and released in reverse order: each window
// is counted once per status window that took it, and gets back exactly what it had.
TEST(StatusForm, NestedModalWindowsAreReleasedInReverseOrder)
{
    TMainWindow main;
    // A property unrelated to modality, checked at the end to show that taking and releasing the
    // window leaves it alone.
    main.Window.setProperty("OwnState", 42);
    ComPtr<IStatusForm> outer(new TStatusFormAdapter(1));
    ComPtr<IStatusForm> inner(new TStatusFormAdapter(1));
    QWidget* outerForm = static_cast<TStatusFormAdapter*>(outer.Get())->Form();
    QWidget* innerForm = static_cast<TStatusFormAdapter*>(inner.Get())->Form();

    outer->setModal();
    ASSERT_TRUE(WaitActive(outerForm));
    inner->setModal();
    ASSERT_TRUE(WaitActive(innerForm));
    // The outer window took main (1), then the inner one took both main (2) and the outer window
    // (1). A status window does not count itself, so the inner one has no property.
    EXPECT_EQ(main.UpdateCount(), 2);
    EXPECT_EQ(outerForm->property("UpdateCount").toInt(), 1);
    EXPECT_FALSE(innerForm->property("UpdateCount").isValid());
    // An accepted click would have set the result to 2.
    QTest::mouseClick(static_cast<TStatusFormAdapter*>(outer.Get())->Form()->btnCancel, Qt::LeftButton);
    EXPECT_EQ(static_cast<TStatusFormAdapter*>(outer.Get())->Form()->ModalResult(), 0); // swallowed

    // Releasing the inner window lowers main from 2 to 1 and the outer window from 1 to nothing,
    // which removes its property.
    inner->unsetModal();
    EXPECT_EQ(main.UpdateCount(), 1);
    EXPECT_FALSE(outerForm->property("UpdateCount").isValid());
    ASSERT_TRUE(WaitActive(outerForm));
    QTest::mouseClick(main.Button, Qt::LeftButton);
    EXPECT_EQ(main.Clicks, 0); // still modal to the outer window

    outer->unsetModal();
    EXPECT_FALSE(main.Window.property("UpdateCount").isValid());
    EXPECT_EQ(main.Window.property("OwnState").toInt(), 42);
    ASSERT_TRUE(WaitActive(&main.Window));
    QTest::mouseClick(main.Button, Qt::LeftButton);
    EXPECT_EQ(main.Clicks, 1);
}

TEST(ProgForm, StatusStepsAndStaysFullPastItsMaximum)
{
    TFormsPresenter presenter;
    std::unique_ptr<IProgressForm> progress = presenter.CreateProgressForm();
    auto* form = static_cast<TProgForm*>(progress.get());
    EXPECT_EQ(form->windowTitle(), "Подготовка к запуску VKT2");
    EXPECT_TRUE(form->windowFlags() & Qt::WindowStaysOnTopHint);
    progress->SetCaption(QStringLiteral("Обновление файлов программы"));
    progress->SetStatusText(QStringLiteral("Процесс обновления.."));
    progress->SetMax(3);
    progress->Show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
    // Each SetStatus sets the text and moves the bar one step. With a maximum of 3 the five calls
    // give positions 1, 2, 3, 3, 3, while the text still follows the last call.
    for (int i = 1; i <= 5; ++i)
        progress->SetStatus(QStringLiteral("Копируется файл: lib\\file%1.bpl").arg(i));
    EXPECT_EQ(progress->Position(), 3);
    EXPECT_EQ(form->StatusLabel->text(), "Копируется файл: lib\\file5.bpl");
    SaveScreen(form, QStringLiteral("ProgForm"));
}

// The icon, the status line and the bar show whole inside the window, which keeps its usual size
// and grows for a status line that needs more room (a long path), however long it is.
TEST(ProgForm, StatusLineAndBarShowWhole)
{
    TFormsPresenter presenter;
    std::unique_ptr<IProgressForm> progress = presenter.CreateProgressForm();
    auto* form = static_cast<TProgForm*>(progress.get());
    progress->Show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
    const QString longPath = QStringLiteral("Копируется файл: ") + QStringLiteral("Подкаталог с длинным именем\\").repeated(6) + QStringLiteral("file.bpl");
    // The long path comes last because the width check after the loop looks at the window as this
    // status leaves it. Sizes are read right after SetStatus with no wait for events, so the
    // layout must be settled when that call returns.
    for (const QString& status : {QStringLiteral("Очищение кешированных данных..."), QStringLiteral("Процесс обновления.."), longPath}) {
        SCOPED_TRACE(status.toStdString());
        progress->SetStatus(status);
        EXPECT_GE(form->width(), 490);
        EXPECT_GE(form->height(), 58);
        // A label smaller than its size hint would cut its text.
        EXPECT_GE(form->StatusLabel->width(), form->StatusLabel->sizeHint().width());
        EXPECT_GE(form->StatusLabel->height(), form->StatusLabel->sizeHint().height());
        EXPECT_GE(form->Image1->width(), 40);
        EXPECT_GE(form->Image1->height(), 40);
        EXPECT_GE(form->ProgressBar->width(), form->StatusLabel->width() - 1);
        for (QWidget* part : {static_cast<QWidget*>(form->Image1), static_cast<QWidget*>(form->StatusLabel), static_cast<QWidget*>(form->ProgressBar)})
            EXPECT_TRUE(form->rect().contains(part->geometry())) << part->objectName().toStdString();
        // QRect's right() and bottom() name the last pixel inside the rectangle, so a strict
        // comparison means the parts share no pixel column here, or row below.
        EXPECT_LT(form->Image1->geometry().right(), form->StatusLabel->geometry().left());
        EXPECT_LT(form->StatusLabel->geometry().bottom(), form->ProgressBar->geometry().top());
    }
    EXPECT_GT(form->width(), 490); // the long path made it grow
    SaveScreen(form, QStringLiteral("ProgFormLongPath"));
}

TEST(ConsoleForms, WriteWhatTheWindowsWouldShow)
{
    // The temporary file is open for both writing and reading and is deleted by the system library
    // once closed.
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    TConsolePresenter presenter(out);
    std::unique_ptr<IProgressForm> progress = presenter.CreateProgressForm();
    progress->SetCaption(QStringLiteral("Обновление файлов программы"));
    progress->SetMax(2);
    progress->Show();
    progress->SetStatus(QStringLiteral("Копируется файл: a.bpl"));
    progress->SetStatus(QStringLiteral("Удаляется файл: b.bpl"));
    progress->SetStatus(QStringLiteral("Удаляется файл: c.bpl"));
    EXPECT_EQ(progress->Position(), 2);

    ComPtr<IStatusForm> status = presenter.CreateStatusForm(3);
    status->SetCaption(QStringLiteral("Выполнение запроса"));
    // The zero timer fires only when an event loop runs, so Close is called from inside ShowModal.
    // It must be queued first, since nothing after ShowModal runs until it returns.
    QTimer::singleShot(0, [&] { status->Close(); });
    EXPECT_EQ(status->ShowModal(), 8); // waits for the work to end it, never for a person

    // Switching a stream from writing to reading needs a reposition in between; rewind does that,
    // flushes what is buffered and goes back to the start.
    std::rewind(out);
    QByteArray written(4096, '\0');
    // The buffer is cut to the number of bytes read, so no zero padding reaches the text. Output
    // beyond 4096 bytes would not be seen.
    written.resize(qsizetype(std::fread(written.data(), 1, size_t(written.size()), out)));
    std::fclose(out);
    const QString text = QString::fromUtf8(written);
    // Each status line carries the caption in front, joined by a colon and a blank.
    EXPECT_TRUE(text.contains("Обновление файлов программы: Копируется файл: a.bpl")) << text.toStdString();
    EXPECT_TRUE(text.contains("Обновление файлов программы: Удаляется файл: c.bpl")) << text.toStdString();
    EXPECT_TRUE(text.contains("Выполнение запроса")) << text.toStdString();
}
