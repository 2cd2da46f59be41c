// TNErrorDlg driven as a person would: real windows offscreen, clicks, keys, resizes, screenshots.
#include "common/NErrorDlg_Form.h"
#include "platform/tests/TestSupport.h"
#include "common/forms/NErrorDlgWindow.h"
#include "common/tests/DialogTestKit.h"
#include "common/NError.h"
#include "platform/Exceptions.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>

using namespace dlgtest;

// Opens the error dialog both modally and as a plain window, and compares what a user meets
// (captions, rows, tabs, heights, clipboard text) with tables of expected values. Modal cases go
// through RunModal: its first callback calls ShowDlg, its second gets the open window, records
// what it shows and then dismisses it, and ShowDlg's return value is the answer checked. Other
// cases build a TOpenErrorDlg, which fills and shows the window and lets it settle before anything
// is measured or clicked. Widgets are found by object name, so these tests depend on the names
// used in the form.
class NErrorDlg : public TWidgetsTest {};

namespace {

QString Text(const char* AUtf8) { return QString::fromUtf8(AUtf8); }

// Sets or clears the "developer" variable for one scope.
struct TDeveloperVar : TScopedEnv {
    // nullptr asks the base to clear the variable, which is a different case from "0": that one
    // leaves it set, to a value that must still hide the response page.
    explicit TDeveloperVar(const char* AValue) : TScopedEnv("developer", AValue, AValue == nullptr) {}
};

// A filled, shown (not modal) window.
struct TOpenErrorDlg {
    TNErrorDlgWindow Dlg;
    TOpenErrorDlg(const QString& AResponse, const QString& AMessage, const QString& AExInfo, bool ACanIgnore,
                  bool ACanIgnoreAll)
    {
        // Init comes before show so that the rows exist when the row fitting runs.
        Dlg.Init(AResponse, AMessage, AExInfo, ACanIgnore, ACanIgnoreAll);
        Dlg.show();
        // A fatal assertion cannot be used in a constructor, so a window that fails to appear is
        // recorded as a failure and the test body still runs.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&Dlg));
        QCoreApplication::processEvents(); // the row fitting queued on show
    }
    // findChild matches both type and object name and gives null if either differs; callers
    // dereference the result unchecked, so a widget renamed in the form crashes the test instead
    // of failing it.
    template <typename T> T* Child(const char* AName) { return Dlg.findChild<T*>(QString::fromLatin1(AName)); }
    // A hidden tab bar means the compact view and gives an empty list. Otherwise the captions come
    // in page order, with pages that are present but switched off left out.
    QStringList VisibleTabs()
    {
        QStringList tabs;
        auto* pages = Child<QTabWidget>("pgsData");
        if (pages->tabBar()->isHidden())
            return tabs;
        for (int i = 0; i < pages->count(); ++i)
            if (pages->isTabVisible(i))
                tabs << pages->tabText(i);
        return tabs;
    }
    void ToggleDetails() { QTest::mouseClick(Child<QPushButton>("btnDetails"), Qt::LeftButton); }
};

// The flags are 1, absent and 0 in turn, so the rows test can tell that an absent flag reads as 0:
// it expects 1, 0, 0.
const char* ThreeErrors =
    "<ERROR code=\"12\"><ERROR-LIST>"
    "<ITEM flags=\"1\"><MESSAGE><![CDATA[Остаток по счёту 20.1 станет отрицательным]]></MESSAGE></ITEM>"
    "<ITEM><MESSAGE><![CDATA[Документ № 15 от 01.02.2024 не проведён]]></MESSAGE></ITEM>"
    "<ITEM flags=\"0\"><MESSAGE><![CDATA[Лимит бюджетных обязательств превышен на 1 250,00 руб.]]></MESSAGE></ITEM>"
    "</ERROR-LIST></ERROR>";

// A server error object as the server error layer hands it to the window.
struct TFakeServerError {
    // ShowDlg accepts this type although it shares no base class with ENError, so the getter names
    // below are the contract. The field order matters too, because the test fills the object by
    // position.
    QString Xml, Message, ExInfo;
    bool Ignorable = false;
    int IgnoreParamCount = 0;
    QString GetErrorXML() const { return Xml; }
    QString GetMessage() const { return Message; }
    QString GetExInfo() const { return ExInfo; }
    bool GetIgnorable() const { return Ignorable; }
    // Derived from the count: a count of 2 gives true, and that is what brings up the "Да для
    // всех" button.
    bool HasIgnoreParams() const { return IgnoreParamCount > 0; }
};

} // namespace

// Which buttons a person sees for each kind of error, and what each click answers.
TEST_F(NErrorDlg, ButtonsAndResultsByIgnorability)
{
    ENError plain(Text("Нет доступа к документу"), -1);
    ENError ignorable = ENError::CreateFromServerResult(
        Text("<ERROR code=\"77\"><MESSAGE><![CDATA[Превышен лимит]]></MESSAGE><IGNORE_PARAMS/></ERROR>"));
    ENError ignorableWithParams = ENError::CreateFromServerResult(Text(
        "<ERROR code=\"77\"><MESSAGE><![CDATA[Превышен лимит]]></MESSAGE>"
        "<IGNORE_PARAMS><IGNORE_PARAMS CODE=\"77\" PARAM=\"A\"/></IGNORE_PARAMS></ERROR>"));
    // Guards the premise of the table: this error has an ignore list, but an empty one. That is
    // what separates the cases with "Да" and "Нет" only from those that also offer "Да для всех".
    ASSERT_TRUE(ignorable.IgnoreParams() && ignorable.IgnoreParams()->isEmpty());

    struct Case {
        const char* Name;
        // Points at the locals above, which must outlive the table.
        const ENError* Error;
        bool CanIgnore;
        QStringList Visible;
        const char* Click;
        int Result;
        bool AsksToIgnore;
    };
    // The expected answers are 2 for "OK" and "Нет", 6 for "Да" and 14 for "Да для всех". The last
    // case shows that the CanIgnore argument outranks the error's own list: with false, an error
    // that carries parameters still offers just "OK".
    const Case cases[] = {
        {"not ignorable, OK", &plain, false, {Text("<<"), Text("OK")}, "OK", 2, false},
        {"ignorable, no params, yes", &ignorable, true, {Text("<<"), Text("Да"), Text("Нет")}, "Да", 6, true},
        {"ignorable, no params, no", &ignorable, true, {Text("<<"), Text("Да"), Text("Нет")}, "Нет", 2, true},
        {"ignorable, params, yes to all", &ignorableWithParams, true,
         {Text("<<"), Text("Да"), Text("Да для всех"), Text("Нет")}, "Да для всех", 14, true},
        {"ignorable, params, yes", &ignorableWithParams, true,
         {Text("<<"), Text("Да"), Text("Да для всех"), Text("Нет")}, "Да", 6, true},
        {"params but not ignorable here", &ignorableWithParams, false, {Text("<<"), Text("OK")}, "OK", 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        QStringList visible;
        QString title;
        // Captions and title are read before the click, because the click ends the modal call and
        // the window may be gone afterwards.
        const int result = RunModal([&] { return TNErrorDlg::ShowDlg(*c.Error, c.CanIgnore); },
                                    [&](QWidget* w) {
                                        visible = VisibleCaptions(w);
                                        title = w->findChild<QLabel*>(QStringLiteral("panTitleMsg"))->text();
                                        Click(w, Text(c.Click));
                                    });
        EXPECT_EQ(visible, c.Visible);
        EXPECT_EQ(result, c.Result);
        EXPECT_EQ(title.endsWith(Text(" Игнорировать?")), c.AsksToIgnore) << title.toStdString();
    }
    // Esc and the close box answer "Нет".
    EXPECT_EQ(RunModal([&] { return TNErrorDlg::ShowDlg(ignorable, true); },
                       [](QWidget* w) { QTest::keyClick(w->focusWidget() ? w->focusWidget() : w, Qt::Key_Escape); }),
              2);
    // Closing a window that offers only "OK" gives 2 as well, so a caller cannot tell dismissal
    // from confirmation.
    EXPECT_EQ(RunModal([&] { return TNErrorDlg::ShowDlg(plain, false); }, [](QWidget* w) { w->close(); }), 2);
}

TEST_F(NErrorDlg, ServerErrorObjectEntry)
{
    // This entry takes no CanIgnore argument; the buttons follow the object's own Ignorable (true)
    // and parameter count (2).
    TFakeServerError error{QString::fromUtf8(ThreeErrors), Text("Ошибки проведения"), Text("Проводка 3"), true, 2};
    QStringList visible, rows;
    const int result = RunModal([&] { return TNErrorDlg::ShowDlg(error); },
                                [&](QWidget* w) {
                                    visible = VisibleCaptions(w);
                                    // The cast is valid only because RunModal hands over the
                                    // dialog window itself.
                                    rows = static_cast<TNErrorDlgWindow*>(w)->RowTexts();
                                    Click(w, Text("Да для всех"));
                                });
    EXPECT_EQ(visible, (QStringList{Text("<<"), Text("Да"), Text("Да для всех"), Text("Нет")}));
    // Three rows show that the list inside Xml was used; Message alone would have given one.
    EXPECT_EQ(rows.size(), 3);
    EXPECT_EQ(result, 14);
}

TEST_F(NErrorDlg, RowsComeFromTheErrorListOrTheMessage)
{
    struct Case { const char* Name; const char* Response; bool CanIgnore; QStringList Rows; QList<int> Flags; };
    // With a list, each child element becomes a row whatever its name, and one without MESSAGE
    // stays as an empty row, so <X> and <Y/> give "a" and "". Without a list, the message becomes
    // the single row and its flag follows CanIgnore: true gives 1, false gives 0.
    const Case cases[] = {
        {"error list wins over the message", ThreeErrors, false,
         {Text("Остаток по счёту 20.1 станет отрицательным"), Text("Документ № 15 от 01.02.2024 не проведён"),
          Text("Лимит бюджетных обязательств превышен на 1 250,00 руб.")},
         {1, 0, 0}},
        {"list name in another case", "<E><error-list><X><MESSAGE><![CDATA[a]]></MESSAGE></X><Y/></error-list></E>", false,
         {Text("a"), Text("")}, {0, 0}},
        {"XML without a list", "<ERROR><MESSAGE><![CDATA[x]]></MESSAGE></ERROR>", true, {Text("Сообщение")}, {1}},
        {"not XML", "VKT-0012 сервер занят", false, {Text("Сообщение")}, {0}},
        {"no response", "", true, {Text("Сообщение")}, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TNErrorDlgWindow dlg;
        // The window is not shown here: Init alone must fill the rows and the response memo.
        dlg.Init(Text(c.Response), Text("Сообщение"), QString(), c.CanIgnore, false);
        EXPECT_EQ(dlg.RowTexts(), c.Rows);
        auto* list = dlg.findChild<QListWidget*>(QStringLiteral("trvData"));
        QList<int> flags;
        // The flag is read from the role the window stores it under, so the two places must change
        // together.
        for (int i = 0; i < list->count(); ++i)
            flags << list->item(i)->data(Qt::UserRole + 2).toInt();
        EXPECT_EQ(flags, c.Flags);
        // the raw response is kept for developers either way
        if (*c.Response) {
            EXPECT_FALSE(dlg.findChild<QPlainTextEdit*>(QStringLiteral("edtResponse"))->toPlainText().isEmpty());
        }
    }
    TNErrorDlgWindow bad;
    // An absent flag reads as 0, but one that is present and not a number makes Init throw, so
    // callers of Init have to expect EConvertError.
    EXPECT_THROW(bad.Init(Text("<E><ERROR-LIST><I flags=\"x1\"/></ERROR-LIST></E>"), Text("m"), QString(), false, false),
                 EConvertError);
}

TEST_F(NErrorDlg, DetailsPagesDependOnInfoAndDeveloper)
{
    struct Case { const char* Name; const char* Developer; const char* Response; const char* ExInfo; QStringList Tabs; const char* Active; };
    // "Подробно" needs non-empty info; "Ответ сервера" needs both developer=1 and a non-empty
    // response. The details page is the active one when it exists, otherwise "Ошибка" is.
    const Case cases[] = {
        {"no info, no developer", nullptr, ThreeErrors, "", {Text("Ошибка")}, "Ошибка"},
        {"info, no developer", nullptr, ThreeErrors, "стек", {Text("Ошибка"), Text("Подробно")}, "Подробно"},
        {"developer=0", "0", ThreeErrors, "стек", {Text("Ошибка"), Text("Подробно")}, "Подробно"},
        {"developer=1", "1", ThreeErrors, "стек", {Text("Ошибка"), Text("Подробно"), Text("Ответ сервера")}, "Подробно"},
        {"developer=1, no info", "1", ThreeErrors, "", {Text("Ошибка"), Text("Ответ сервера")}, "Ошибка"},
        {"developer=1, no response", "1", "", "стек", {Text("Ошибка"), Text("Подробно")}, "Подробно"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Declared before the window, so the variable is in place while the window is built and is
        // restored only after the window is destroyed.
        TDeveloperVar developer(c.Developer);
        TOpenErrorDlg open(Text(c.Response), Text("m"), Text(c.ExInfo), false, false);
        EXPECT_TRUE(open.VisibleTabs().isEmpty()) << "the compact view shows no tabs";
        EXPECT_EQ(open.Child<QPushButton>("btnDetails")->text(), Text("<<"));
        open.ToggleDetails();
        EXPECT_EQ(open.VisibleTabs(), c.Tabs);
        auto* pages = open.Child<QTabWidget>("pgsData");
        EXPECT_EQ(pages->tabText(pages->currentIndex()), Text(c.Active));
        EXPECT_EQ(open.Child<QPushButton>("btnDetails")->text(), Text(">>"));
        open.ToggleDetails();
        EXPECT_TRUE(open.VisibleTabs().isEmpty());
    }
}

TEST_F(NErrorDlg, DetailsHeightIsRememberedAfterAResize)
{
    TOpenErrorDlg open(Text(ThreeErrors), Text("m"), Text("подробности"), true, true);
    // Each view keeps its own height. If compact is 300 and details 500, resizing details to 557
    // must leave compact at 300 and bring back 557 on the next switch.
    const int compact = open.Dlg.height();
    open.ToggleDetails();
    const int details = open.Dlg.height();
    open.Dlg.resize(open.Dlg.width(), details + 57);
    // A resize may take effect later than the call, and switching views too early would remember
    // the old height.
    ASSERT_TRUE(WaitFor([&] { return open.Dlg.height() == details + 57; }));
    open.ToggleDetails();
    EXPECT_EQ(open.Dlg.height(), compact);
    open.ToggleDetails();
    EXPECT_EQ(open.Dlg.height(), details + 57);
    // and the compact height a person set comes back too
    open.ToggleDetails();
    open.Dlg.resize(open.Dlg.width(), compact + 31);
    ASSERT_TRUE(WaitFor([&] { return open.Dlg.height() == compact + 31; }));
    // Two clicks go to the details view and back, so the compact height has to be restored rather
    // than merely left alone.
    open.ToggleDetails();
    open.ToggleDetails();
    EXPECT_EQ(open.Dlg.height(), compact + 31);
}

TEST_F(NErrorDlg, CopyJoinsRowsAndDetails)
{
    struct Case { const char* Name; const char* Response; const char* Message; const char* ExInfo; const char* Copied; };
    // Each non-empty row is followed by two carriage returns and the details come last, so A, B
    // and C give "A\r\rB\r\rC". Line breaks inside the details are copied as they are.
    const Case cases[] = {
        {"two rows and details",
         "<E><ERROR-LIST><I><MESSAGE><![CDATA[A]]></MESSAGE></I><I><MESSAGE><![CDATA[B]]></MESSAGE></I></ERROR-LIST></E>",
         "m", "C", "A\r\rB\r\rC"},
        {"empty rows skipped, separator kept without details",
         "<E><ERROR-LIST><I/><I><MESSAGE><![CDATA[B]]></MESSAGE></I></ERROR-LIST></E>", "m", "", "B\r\r"},
        {"one row from the message", "", "Сбой", "стек\r\nвызовов", "Сбой\r\rстек\r\nвызовов"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Cleared so that text left by the previous case cannot satisfy this one.
        QGuiApplication::clipboard()->clear();
        TOpenErrorDlg open(Text(c.Response), Text(c.Message), Text(c.ExInfo), false, false);
        QWidget* list = open.Child<QWidget>("trvData");
        list->setFocus();
        QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), Text(c.Copied));
    }
    // Ctrl+A in a memo selects its whole text; Ctrl+C there still copies the whole error.
    TOpenErrorDlg open(QString(), Text("Сбой"), Text("строка 1\r\nстрока 2"), false, false);
    open.ToggleDetails();
    auto* memo = open.Child<QPlainTextEdit>("edtAltMsg");
    QTest::keyClick(memo, Qt::Key_A, Qt::ControlModifier);
    // Lengths are compared, not text: selectedText marks a paragraph break with U+2029 where
    // toPlainText has a newline, one character each.
    EXPECT_EQ(memo->textCursor().selectedText().size(), memo->toPlainText().size());
    QTest::keyClick(memo, Qt::Key_C, Qt::ControlModifier);
    // The expected "\r\n" shows that the details are copied as they were passed in; the memo's
    // toPlainText would give a bare newline.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), Text("Сбой\r\rстрока 1\r\nстрока 2"));
}

TEST_F(NErrorDlg, WindowShrinksToItsRowsButNeverGrows)
{
    TOpenErrorDlg one(QString(), Text("Сбой"), QString(), false, false);
    // Together with the lower bound of 240 this needs a screen more than 720 pixels high. At 1080
    // the limit is 360, so one row must land between 240 and 359.
    EXPECT_LT(one.Dlg.height(), QGuiApplication::primaryScreen()->geometry().height() / 3);
    EXPECT_GE(one.Dlg.height(), 240);

    QString many = QStringLiteral("<E><ERROR-LIST>");
    // Thirty long rows need more room than the limit allows, so the height must stop at a third of
    // the screen, or at 240 where that third is smaller.
    for (int i = 0; i < 30; ++i)
        many += QStringLiteral("<I><MESSAGE><![CDATA[Строка %1 с длинным текстом ошибки, которая переносится]]></MESSAGE></I>").arg(i);
    many += QStringLiteral("</ERROR-LIST></E>");
    TOpenErrorDlg lots(many, Text("m"), QString(), false, false);
    EXPECT_EQ(lots.Dlg.height(), std::max(QGuiApplication::primaryScreen()->geometry().height() / 3, 240));
}

TEST_F(NErrorDlg, ScreensOfEachView)
{
    // Needed for the response page to exist; without it, index 2 below would select a hidden page.
    TDeveloperVar developer("1");
    {
        TOpenErrorDlg open(Text(ThreeErrors), Text("m"), Text("Проводка 3: счёт 20.1, сумма 1 250,00"), true, true);
        SaveScreen(&open.Dlg, QStringLiteral("nerrordlg-ignorable-list"));
        open.ToggleDetails();
        SaveScreen(&open.Dlg, QStringLiteral("nerrordlg-details"));
        open.Child<QTabWidget>("pgsData")->setCurrentIndex(2);
        SaveScreen(&open.Dlg, QStringLiteral("nerrordlg-response"));
    }
    {
        TOpenErrorDlg open(QString(), Text("Нет доступа к справочнику «Контрагенты»."), QString(), false, false);
        SaveScreen(&open.Dlg, QStringLiteral("nerrordlg-error"));
    }
}
