// TMsgDlg driven as a person would: real windows offscreen, clicks and keys, screenshots.
#include "common/Msg_Dlg.h"
#include "common/forms/MsgDlgWindow.h"
#include "common/tests/DialogTestKit.h"
#include "common/NError.h"
#include "platform/Exceptions.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>

using namespace dlgtest;

// Adds nothing to the base class; it gives these tests their own suite name while they share the
// setup of TWidgetsTest.
class MsgDlg : public TWidgetsTest {};

namespace {

// A prepared, shown (not modal) window, for looking at its layout.
struct TOpenDlg {
    // The constructor follows the order the window needs: type, texts and buttons first, then
    // Init, which lays the window out from them, then show. The window is a member, so it goes
    // away with the struct at the end of the scope.
    TMsgDlgWindow Dlg;
    TOpenDlg(TMsgDlgType AType, const QString& AMsg, const QString& AInfo, TMsgDlgButtons AButtons)
    {
        Dlg.SetDlgType(AType);
        Dlg.SetDlgMessage(AMsg);
        Dlg.SetInfo(AInfo);
        Dlg.SetDlgBtns(AButtons);
        // EXPECT is used throughout because the fatal ASSERT macros contain a return statement and
        // do not work in constructors.
        EXPECT_TRUE(Dlg.Init());
        Dlg.show();
        // Geometry is not dependable before the window is exposed. The wait after it is needed as
        // well, because the size limits are set by a queued pass, and a positive minimum width is
        // the sign that it has run.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&Dlg));
        // the settling pass queued by Init
        EXPECT_TRUE(WaitFor([&] { return Dlg.minimumWidth() > 0; }));
    }
    // Finds a widget by its object name, so the names used in these tests have to match those set
    // in the window. A wrong name or type yields null.
    template <typename T> T* Child(const char* AName) { return Dlg.findChild<T*>(QString::fromLatin1(AName)); }
    QString ShownMessage() { return Child<QTextEdit>("memMsg")->toPlainText(); }
};

// The literals here are UTF-8 with Cyrillic text, so they are decoded explicitly.
QString Text(const char* AUtf8) { return QString::fromUtf8(AUtf8); }

} // namespace

// Every button kind: its caption, and the result that clicking it gives.
TEST_F(MsgDlg, GeneratedButtonsReadAndAnswerAsTheTableSays)
{
    // Result is the number the caller receives. mbNo and mbCancel share both caption and result,
    // so a caller cannot tell them apart.
    struct Case { TMsgDlgBtn Kind; const char* Caption; int Result; };
    const Case cases[] = {
        {mbYes, "Да", 6},          {mbNo, "Нет", 2},         {mbOK, "ОK", 1},
        {mbCancel, "Нет", 2},      {mbAbort, "Отмена", 3},   {mbRetry, "Повторить", 4},
        {mbIgnore, "Игнорировать", 5}, {mbAll, "Все", 12},  {mbNoToAll, "Нет для всех", 13},
        {mbYesToAll, "Да для всех", 14}, {mbClose, "Закрыть", 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Caption);
        QStringList shown;
        // The first function opens the dialog and does not return until it is closed, so the
        // second one has to act on the window in the meantime and must end by closing it.
        const int result = RunModal(
            [&] { return TMsgDlg::ShowConfirmation(nullptr, Text("Продолжить?"), MsgDlgButtons({c.Kind})); },
            [&](QWidget* w) {
                // Captions are copied out while the window exists and compared after the modal
                // call has returned.
                shown = VisibleCaptions(w);
                Click(w, Text(c.Caption));
            });
        EXPECT_EQ(shown, QStringList{Text(c.Caption)});
        EXPECT_EQ(result, c.Result);
    }
    // Help has no caption and no result: clicking it leaves the window open.
    const int result = RunModal(
        [&] { return TMsgDlg::ShowConfirmation(nullptr, Text("Продолжить?"), MsgDlgButtons({mbOK, mbHelp})); },
        [&](QWidget* w) {
            // Looked up by object name, as there is no caption to search for.
            auto* help = w->findChild<QPushButton*>(QStringLiteral("btnHelp"));
            if (!help) {
                ADD_FAILURE() << "no help button";
                // Without closing the window here, the modal call would not return and the test
                // would hang instead of failing.
                w->close();
                return;
            }
            EXPECT_TRUE(help->text().isEmpty());
            QTest::mouseClick(help, Qt::LeftButton);
            // Lets anything queued by the click take effect first; otherwise the window might look
            // open just because its closing had not been processed yet.
            QCoreApplication::processEvents();
            EXPECT_TRUE(w->isVisible());
            // The OK button ends the modal call, and its result of 1 shows that the earlier click
            // on Help left no answer behind.
            Click(w, Text("ОK"));
        });
    EXPECT_EQ(result, 1);
    // The OK caption is a Cyrillic О followed by a Latin K.
    EXPECT_EQ(TMsgDlg::ButtonCaption(mbOK), QString(QChar(0x041E)) + QLatin1Char('K'));
}

TEST_F(MsgDlg, NoAndCancelBothReadNoAndReturnCancel)
{
    // The set with mbYes shows the kind next to another button, where its answer has to differ
    // from the 6 of "Да".
    for (TMsgDlgBtn kind : {mbNo, mbCancel}) {
        QStringList shown;
        const int result = RunModal(
            [&] { return TMsgDlg::ShowWarning(nullptr, Text("Удалить?"), MsgDlgButtons({mbYes, kind})); },
            [&](QWidget* w) {
                shown = VisibleCaptions(w);
                Click(w, Text("Нет"));
            });
        EXPECT_EQ(shown, (QStringList{Text("Да"), Text("Нет")}));
        EXPECT_EQ(result, 2);
    }
}

TEST_F(MsgDlg, EscAndTheCloseBoxGiveCancel)
{
    // The key goes to the focused widget, as it would from a keyboard, and to the window itself if
    // nothing has the focus. There is no cancel button in this set, yet Esc gives 2 and not the 3
    // of mbAbort.
    int result = RunModal([] { return TMsgDlg::ShowConfirmation(nullptr, Text("Выйти?"), MsgDlgButtons({mbYes, mbAbort})); },
                          [](QWidget* w) { QTest::keyClick(w->focusWidget() ? w->focusWidget() : w, Qt::Key_Escape); });
    EXPECT_EQ(result, 2);
    // Closing the window gives 2 even though OK is the sole button, so a caller can tell a
    // dismissed message from a confirmed one.
    result = RunModal([] { return TMsgDlg::ShowInformation(nullptr, Text("Готово"), MsgDlgButtons({mbOK})); },
                      [](QWidget* w) { w->close(); });
    EXPECT_EQ(result, 2);
    // Enter takes the default button.
    result = RunModal([] { return TMsgDlg::ShowConfirmation(nullptr, Text("Выйти?"), MsgDlgButtons({mbYes, mbNo})); },
                      [](QWidget* w) { QTest::keyClick(w->focusWidget() ? w->focusWidget() : w, Qt::Key_Return); });
    // 6 is the result of mbYes, so with Yes and No together the default button is Yes.
    EXPECT_EQ(result, 6);
}

TEST_F(MsgDlg, MessageIsTrimmedAndEndsWithAStop)
{
    // Spaces and line breaks are cut before the last character is looked at, so "  Готово \r\n"
    // still gets its stop, while texts ending in a stop, "?" or "!" are left alone. If nothing
    // remains, an error shows "Ошибка." and the other kinds shown here stay blank.
    struct Case { TMsgDlgType Type; const char* Msg; const char* Shown; };
    const Case cases[] = {
        {mtInformation, "Готово", "Готово."},
        {mtInformation, "  Готово \r\n", "Готово."},
        {mtInformation, "Готово?", "Готово?"},
        {mtInformation, "Готово!", "Готово!"},
        {mtInformation, "Готово.", "Готово."},
        {mtError, "", "Ошибка."},
        {mtError, "   ", "Ошибка."},
        {mtInformation, "", ""},
        {mtWarning, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Msg);
        TOpenDlg open(c.Type, Text(c.Msg), QString(), MsgDlgButtons({mbOK}));
        EXPECT_EQ(open.ShownMessage(), Text(c.Shown));
    }
}

TEST_F(MsgDlg, DetailsModeDecidesSideButtonsAndBorder)
{
    {
        // details and no buttons: side OK and ">>", the bottom row hidden, sizeable
        TOpenDlg open(mtInformation, Text("Сведения"), Text("Подробности"), 0);
        // A button set of 0 moves the answer to the side panel, because details need the ">>"
        // button there.
        EXPECT_TRUE(open.Child<QWidget>("pnlInfoBtns")->isVisible());
        EXPECT_FALSE(open.Child<QWidget>("pnlButtons")->isVisible());
        // The side button reads "OK" in Latin letters, unlike the generated one with its Cyrillic
        // first letter, so the two captions do not compare equal.
        EXPECT_EQ(VisibleCaptions(&open.Dlg), (QStringList{QStringLiteral("OK"), QStringLiteral(">>")}));
        EXPECT_TRUE(open.Child<QPushButton>("btnInfo")->isEnabled());
        EXPECT_LT(open.Dlg.minimumWidth(), open.Dlg.maximumWidth()) << "the width may grow";
    }
    {
        // details and an OK button: no side panel, fixed size
        TOpenDlg open(mtInformation, Text("Сведения"), Text("Подробности"), MsgDlgButtons({mbOK}));
        EXPECT_FALSE(open.Child<QWidget>("pnlInfoBtns")->isVisible());
        EXPECT_EQ(VisibleCaptions(&open.Dlg), QStringList{TMsgDlg::ButtonCaption(mbOK)});
        // Equal minimum and maximum sizes are how a Qt window is made unresizable.
        EXPECT_EQ(open.Dlg.minimumSize(), open.Dlg.maximumSize());
    }
    {
        // an error without details: side OK and a disabled ">>"
        TOpenDlg open(mtError, Text("Сбой"), QString(), 0);
        EXPECT_EQ(VisibleCaptions(&open.Dlg), (QStringList{QStringLiteral("OK"), QStringLiteral(">>")}));
        // The button keeps its place in an error window, but with no details there is nothing for
        // it to open.
        EXPECT_FALSE(open.Child<QPushButton>("btnInfo")->isEnabled());
    }
    {
        // no details and no buttons: neither row
        TOpenDlg open(mtInformation, Text("Сведения"), QString(), 0);
        EXPECT_TRUE(VisibleCaptions(&open.Dlg).isEmpty());
    }
}

TEST_F(MsgDlg, DetailsOpenAndCloseWithTheirLimits)
{
    TOpenDlg open(mtError, Text("Не удалось сохранить документ"), Text("Строка 1\r\nСтрока 2\r\nСтрока 3"), 0);
    QWidget* info = open.Child<QWidget>("pnlInfo");
    auto* btnInfo = open.Child<QPushButton>("btnInfo");
    // Taken before the details are opened, as the reference for the limits below and for the size
    // the window has to return to.
    const QSize compact = open.Dlg.size();
    // Without details the height is fixed and the width can only grow.
    EXPECT_EQ(open.Dlg.minimumHeight(), compact.height());
    EXPECT_EQ(open.Dlg.maximumHeight(), compact.height());
    // The compact width is the lower limit, so the user can widen the window but not squeeze it.
    EXPECT_EQ(open.Dlg.minimumWidth(), compact.width());

    QTest::mouseClick(btnInfo, Qt::LeftButton);
    // The panel's state is awaited rather than read straight after the click, so the check holds
    // even if the change needs a pass of the event loop.
    ASSERT_TRUE(WaitFor([&] { return info->isVisible(); }));
    EXPECT_EQ(btnInfo->text(), QStringLiteral("<<"));
    // The window grows by exactly the height of the panel, so the message part keeps its size.
    EXPECT_EQ(open.Dlg.height(), compact.height() + info->height());
    // QTextEdit gives its lines back separated by plain line feeds, whatever breaks the text was
    // set with.
    EXPECT_EQ(open.Child<QTextEdit>("memInfo")->toPlainText(), Text("Строка 1\nСтрока 2\nСтрока 3"));
    // QWIDGETSIZE_MAX is Qt's value for "no limit": with details open the height may grow as well.
    EXPECT_EQ(open.Dlg.maximumHeight(), QWIDGETSIZE_MAX);
    // The lower limit keeps the top part and half of the details visible, but asks for no more
    // than 100 pixels of them: a panel of 150 gives 75, one of 300 gives 100.
    EXPECT_EQ(open.Dlg.minimumHeight(), open.Child<QWidget>("pnlTop")->height() + std::min(info->height() / 2, 100));
    SaveScreen(&open.Dlg, QStringLiteral("msgdlg-error-details"));

    QTest::mouseClick(btnInfo, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return !info->isVisible(); }));
    EXPECT_EQ(btnInfo->text(), QStringLiteral(">>"));
    // Closing must undo the growth completely, or repeated clicks would make the window creep.
    EXPECT_EQ(open.Dlg.height(), compact.height());
}

TEST_F(MsgDlg, WindowFollowsTheTextLength)
{
    // Widths are measured against the whole screen and heights against the area left free by
    // panels, so the two rectangles must not be swapped.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
    // a short text: one line, window narrower than the default
    TOpenDlg shortText(mtInformation, Text("Готово"), QString(), 0);
    EXPECT_LT(shortText.Dlg.width(), screen.width() / 2);
    EXPECT_EQ(shortText.Child<QTextEdit>("memMsg")->document()->defaultTextOption().alignment() & Qt::AlignHCenter,
              Qt::AlignHCenter);

    // a paragraph: wraps at about half the screen, the window grows in height to hold it
    QString paragraph;
    // Four sentences are too long for one line at half the screen, yet short enough to show
    // without scrolling.
    for (int i = 0; i < 4; ++i)
        paragraph += Text("Обновление клиента не выполнено, повторите попытку позже. ");
    TOpenDlg para(mtWarning, paragraph, QString(), MsgDlgButtons({mbOK}));
    // The 20 pixels leave room for what surrounds the text. Together with the lower bound of a
    // third, this shows that the text wraps near half the screen and not much earlier.
    EXPECT_LE(para.Dlg.width(), screen.width() / 2 + 20);
    EXPECT_GT(para.Dlg.width(), screen.width() / 3);
    auto* memo = para.Child<QTextEdit>("memMsg");
    EXPECT_FALSE(memo->verticalScrollBar()->isVisible());
    // A hidden scroll bar alone could hide a cut text, so the visible area is also compared with
    // the full height of the document.
    EXPECT_GE(memo->viewport()->height(), int(memo->document()->size().height()));
    SaveScreen(&para.Dlg, QStringLiteral("msgdlg-warning-long"));

    // a very long text: height capped near a third of the work area, with a scroll bar
    QString huge;
    // Twenty paragraphs make 80 sentences, far more than the height limit can hold.
    for (int i = 0; i < 20; ++i)
        huge += paragraph;
    TOpenDlg big(mtInformation, huge, QString(), MsgDlgButtons({mbOK}));
    SaveScreen(&big.Dlg, QStringLiteral("msgdlg-information-scroll"));
    // The limit applies to a third of the work area; the 60 pixels allow for the parts of the
    // window around the text.
    EXPECT_LE(big.Dlg.height(), work.height() / 3 + 60);
    EXPECT_TRUE(big.Child<QTextEdit>("memMsg")->verticalScrollBar()->isVisible());
}

// Short or wrapped, the text never makes the window narrower than its button row.
TEST_F(MsgDlg, TheWindowHoldsItsWholeButtonRow)
{
    const struct {
        const char* Label;
        QString Msg;
        TMsgDlgButtons Buttons;
    } cases[] = {
        {"short text, four buttons", Text("Да?"), MsgDlgButtons({mbYes, mbNo, mbAbort, mbRetry})},
        {"wrapped text, six buttons", Text("Файл занят другой программой. ").repeated(12) + Text("Что делать?"),
         MsgDlgButtons({mbYes, mbNo, mbAbort, mbRetry, mbIgnore, mbNoToAll})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Label);
        TOpenDlg open(mtConfirmation, c.Msg, QString(), c.Buttons);
        const QList<QPushButton*> buttons = open.Child<QWidget>("pnlButtons")->findChildren<QPushButton*>();
        // The set holds one bit for each button, so counting the bits gives the number of widgets
        // expected: 4 in the first case, 6 in the second.
        EXPECT_EQ(buttons.size(), qPopulationCount(c.Buttons));
        for (QPushButton* button : buttons) {
            EXPECT_GE(button->x(), 0) << button->text().toStdString();
            // Button positions are relative to their panel, so both edges are checked: none may
            // start left of it or end beyond the window's width.
            EXPECT_LE(button->geometry().right(), open.Dlg.width()) << button->text().toStdString();
            // Buttons squeezed until they fit would pass the edge checks, so each must also be
            // wide enough for its own caption.
            EXPECT_GE(button->width(), button->fontMetrics().horizontalAdvance(button->text()));
        }
    }
}

TEST_F(MsgDlg, CtrlCCopiesMessageAndDetails)
{
    // Message and details are joined with a line break and the result is trimmed as one text. That
    // is why "  Сбой  " loses its leading spaces but keeps the ones before the break, and why
    // empty details leave no break behind. The stop added on screen is not copied.
    struct Case { const char* Msg; const char* Info; const char* Copied; };
    const Case cases[] = {
        {"A", "", "A"},
        {"Сбой записи", "Диск заполнен", "Сбой записи\r\nДиск заполнен"},
        {"  Сбой  ", "  подробно \r\n", "Сбой  \r\n  подробно"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Msg);
        // Cleared for each case, so text left by the previous one cannot pass for a successful
        // copy.
        QGuiApplication::clipboard()->clear();
        TOpenDlg open(mtError, Text(c.Msg), Text(c.Info), 0);
        // even with the focus in the message memo, the window's copy wins
        QWidget* memo = open.Child<QWidget>("memMsg");
        // A focused QTextEdit handles Ctrl+C itself and would copy its own selection, so this is
        // the situation in which the window has to step in first.
        memo->setFocus();
        QTest::keyClick(memo, Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), Text(c.Copied));
    }
}

TEST_F(MsgDlg, CaretsStayHidden)
{
    TOpenDlg open(mtInformation, Text("Текст"), Text("Подробно"), 0);
    // A cursor width of 0 is what makes the caret invisible in a QTextEdit, even while it has the
    // focus.
    EXPECT_EQ(open.Child<QTextEdit>("memMsg")->cursorWidth(), 0);
    EXPECT_EQ(open.Child<QTextEdit>("memInfo")->cursorWidth(), 0);
    EXPECT_TRUE(open.Child<QTextEdit>("memMsg")->isReadOnly());
}

TEST_F(MsgDlg, ExceptionsShowTheirTexts)
{
    // Run is a function because the cases throw different exception types at ExceptionTexts, which
    // fills the message and the details. Line feeds come out as CR LF in both.
    struct Case { const char* Name; std::function<void(QString&, QString&)> Run; const char* Msg; const char* Info; };
    const Case cases[] = {
        {"plain", [](QString& m, QString& i) { TMsgDlg::ExceptionTexts(Exception(Text("Сбой\nдиска")), m, i); },
         "Сбой\r\nдиска", ""},
        {"COM error document",
         [](QString& m, QString& i) {
             // An error text that is an XML document is taken apart: MESSAGE becomes the message
             // and ALTERMSG the details. The plain text in the next case goes to the message
             // whole.
             TMsgDlg::ExceptionTexts(
                 EOleSysError(Text("<ERROR><MESSAGE><![CDATA[Нет прав]]></MESSAGE><ALTERMSG><![CDATA[строка 1\nстрока 2]]>"
                                   "</ALTERMSG></ERROR>"),
                              HRESULT(0x80004005)),
                 m, i);
         },
         "Нет прав", "строка 1\r\nстрока 2"},
        {"COM error text",
         [](QString& m, QString& i) { TMsgDlg::ExceptionTexts(EOleSysError(Text("Сервер недоступен"), HRESULT(0x80004005)), m, i); },
         "Сервер недоступен", ""},
        {"ENError with markers",
         [](QString& m, QString& i) { TMsgDlg::ExceptionTexts(ENError(Text("Сбой<ALTERMSG>подробно\nещё<EXINFO>p=1"), -1), m, i); },
         "Сбой", "подробно\r\nещё"},
        {"ENError formatted", [](QString& m, QString& i) { TMsgDlg::ExceptionTexts(ENError(Text("Код 5")), m, i); }, "Код 5", ""},
        {"std", [](QString& m, QString& i) { TMsgDlg::ExceptionTexts(std::runtime_error("bad thing"), m, i); }, "bad thing", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        QString msg, info;
        // With the markers, the text before <ALTERMSG> is the message and the part up to <EXINFO>
        // the details; what follows <EXINFO>, here "p=1", appears in neither.
        c.Run(msg, info);
        EXPECT_EQ(msg, Text(c.Msg));
        EXPECT_EQ(info, Text(c.Info));
    }

    // shown: an error window with OK and ">>" at the side; OK answers 1
    QStringList shown;
    const int result = RunModal(
        [] { return TMsgDlg::ShowException(nullptr, Exception(Text("Файл не найден"))); },
        [&](QWidget* w) {
            // Recorded before the click, because the window is gone once the modal call returns.
            shown = VisibleCaptions(w);
            SaveScreen(w, QStringLiteral("msgdlg-exception"));
            Click(w, QStringLiteral("OK"));
        });
    EXPECT_EQ(shown, (QStringList{QStringLiteral("OK"), QStringLiteral(">>")}));
    EXPECT_EQ(result, 1);
}

// Produces pictures to be looked at; apart from the checks made while opening each window, nothing
// is compared here.
TEST_F(MsgDlg, ScreensOfEachKind)
{
    {
        TOpenDlg open(mtInformation, Text("Обновление завершено"), QString(), MsgDlgButtons({mbOK}));
        SaveScreen(&open.Dlg, QStringLiteral("msgdlg-information"));
    }
    {
        TOpenDlg open(mtConfirmation, Text("Сохранить изменения в документе?"), QString(),
                      MsgDlgButtons({mbYes, mbNo, mbAbort}));
        SaveScreen(&open.Dlg, QStringLiteral("msgdlg-confirmation"));
    }
    {
        TOpenDlg open(mtInformation, Text("Операция выполнена с замечаниями"),
                      Text("Пропущено файлов: 2\r\nVkt2Clnt.ini\r\nvkt2.spl"), 0);
        // Opens the details first, so the picture shows the expanded window. The set of 0 is what
        // puts this button on the side panel.
        QTest::mouseClick(open.Child<QPushButton>("btnInfo"), Qt::LeftButton);
        SaveScreen(&open.Dlg, QStringLiteral("msgdlg-information-details"));
    }
}
