// TDlg over the standard message dialog, driven with clicks and keys.
#include "common/NLib.Dlgs.h"
#include "common/tests/DialogTestKit.h"
#include "platform/Exceptions.h"

#include <QLabel>
#include <QMessageBox>

using namespace dlgtest;

// Puts up the dialogs of TDlg, answers them by click or key, and checks the captions shown, the
// answer given and the cases that end in EAbort. The tests hand RunModal two callables: the first
// opens the dialog and its int becomes the result of RunModal, the second gets the dialog's window
// and reads or presses it. What the second one sees leaves through variables captured by
// reference, so most checks stand after RunModal has returned.
class NLibDlgs : public TWidgetsTest {};

namespace {
QString Text(const char* AUtf8) { return QString::fromUtf8(AUtf8); }
} // namespace

TEST_F(NLibDlgs, ConfirmAnswersYesNoAndAbortsOnCancel)
{
    struct Case { const char* Name; bool CancelBtn; const char* Click; int Outcome; /* 1 true, 0 false, -1 abort */ QStringList Shown; };
    const Case cases[] = {
        {"yes", false, "Да", 1, {Text("Да"), Text("Нет")}},
        {"no", false, "Нет", 0, {Text("Да"), Text("Нет")}},
        {"yes with cancel", true, "Да", 1, {Text("Да"), Text("Нет"), Text("Отмена")}},
        {"no with cancel", true, "Нет", 0, {Text("Да"), Text("Нет"), Text("Отмена")}},
        {"cancel", true, "Отмена", -1, {Text("Да"), Text("Нет"), Text("Отмена")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        QStringList shown;
        // 99 is no outcome in the table, so a run that never assigns it fails instead of passing
        // for an answer.
        int outcome = 99;
        RunModal(
            [&] {
                // Caught inside the first callable, the abort becomes -1 and the caption check
                // still runs; the Esc case below lets EAbort pass out through RunModal.
                try {
                    outcome = TDlg::Confirm(Text("Удалить документ?"), c.CancelBtn) ? 1 : 0;
                } catch (const EAbort&) {
                    outcome = -1;
                }
                return 0;
            },
            [&](QWidget* w) {
                shown = VisibleCaptions(w);
                // Sorted here and in the expected list, so that the set of captions counts and not
                // the order the platform lays the buttons out in.
                shown.sort();
                Click(w, Text(c.Click));
            });
        QStringList expected = c.Shown;
        expected.sort();
        EXPECT_EQ(shown, expected);
        EXPECT_EQ(outcome, c.Outcome);
    }
    // Esc: no without a cancel button, the silent abort with one.
    bool answer = true;
    // answer starts as true, so only a Confirm that returned false passes; the 0 is RunModal's own
    // result and is dropped.
    RunModal([&] { answer = TDlg::Confirm(Text("Продолжить?")); return 0; },
             [](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); });
    EXPECT_FALSE(answer);
    EXPECT_THROW(RunModal([&] { return int(TDlg::Confirm(Text("Продолжить?"), true)); },
                          [](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); }),
                 EAbort);
}

TEST_F(NLibDlgs, EmptyButtonSetAndResults)
{
    struct Case { const char* Name; TMsgDlgType Type; TMsgDlgButtons Buttons; QStringList Shown; const char* Click; int Result; };
    // With a set of 0 the type decides the buttons: a warning or information gets OK alone, a
    // confirmation gets Да and Нет.
    const Case cases[] = {
        {"warning, empty set", mtWarning, 0, {Text("OK")}, "OK", mrOk},
        {"information, empty set", mtInformation, 0, {Text("OK")}, "OK", mrOk},
        {"confirmation, empty set", mtConfirmation, 0, {Text("Да"), Text("Нет")}, "Нет", mrNo},
        {"retry and abort", mtError, MsgDlgButtons({mbAbort, mbRetry}), {Text("Повторить"), Text("Прервать")}, "Повторить", mrRetry},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        QStringList shown;
        const int result = RunModal([&] { return TDlg::MsgBox(Text("Сообщение"), c.Type, c.Buttons); },
                                    [&](QWidget* w) {
                                        shown = VisibleCaptions(w);
                                        shown.sort();
                                        Click(w, Text(c.Click));
                                    });
        QStringList expected = c.Shown;
        expected.sort();
        EXPECT_EQ(shown, expected);
        EXPECT_EQ(result, c.Result);
    }
    for (auto [click, result] : {std::pair{"Да", mrYes}, std::pair{"Нет", mrNo}, std::pair{"Отмена", mrCancel}})
        EXPECT_EQ(RunModal([] { return TDlg::YesNoCancel(Text("Сохранить?")); }, [&](QWidget* w) { Click(w, Text(click)); }),
                  result);
}

TEST_F(NLibDlgs, NoticesAndTheirAbortMode)
{
    int shown = 0;
    // Counts the boxes shown: an EAbort raised before its box appeared would satisfy EXPECT_THROW
    // but leave the count below 3.
    const auto ok = [&](QWidget* w) { ++shown; Click(w, Text("OK")); };
    RunModal([] { TDlg::Info(Text("Готово")); return 0; }, ok);
    EXPECT_THROW(RunModal([] { TDlg::Warn(Text("Внимание"), true); return 0; }, ok), EAbort);
    EXPECT_THROW(RunModal([] { TDlg::Error(Text("Сбой"), true); return 0; }, ok), EAbort);
    EXPECT_EQ(shown, 3);

    // the Fmt forms fill the arguments in first, and the box reads as a person sees it
    QString text;
    // Arguments fill %1 and %2 in the order passed, the file name and then 512; false lets the
    // call return after OK.
    RunModal([] { TDlg::ErrorFmt(Text("Не найден файл \"%1\" (%2 байт)"), false, Text("vkt2.spl"), 512); return 0; },
             [&](QWidget* w) {
                 // The unchecked cast relies on TDlg showing a QMessageBox.
                 text = static_cast<QMessageBox*>(w)->text();
                 SaveScreen(w, QStringLiteral("tdlg-error"));
                 Click(w, Text("OK"));
             });
    EXPECT_EQ(text, Text("Не найден файл \"vkt2.spl\" (512 байт)"));
    RunModal([] { return TDlg::YesNoCancel(Text("Сохранить изменения в документе?")); },
             [&](QWidget* w) {
                 SaveScreen(w, QStringLiteral("tdlg-confirmation"));
                 Click(w, Text("Отмена"));
             });
}
