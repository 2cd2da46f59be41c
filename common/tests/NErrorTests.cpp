// ENError: marked-up messages, server replies and the ignore elements of a repeated request.
#include "common/NError.h"
#include "platform/tests/TestSupport.h"
#include "common/XMLPr.h"

#include <gtest/gtest.h>
#include <ostream>

// QString in failure messages as text.

namespace {

// Checks how an ENError gets its code, texts and ignore list from marked-up text, separate parts,
// a format string or a server reply, and how it writes that list into a repeated request. A reply
// is either read as an XML document or treated as plain text, which gets a prefix ending in the
// carriage return made here and is then split at its markers. The resulting ignore list is what
// AssignIgnoreParams turns into child elements, and TTaskElement supplies the parent node and
// reads them back. The last test covers FileErrorText, which composes the message for a failed
// file operation.
QString Cr() { return QString(QChar(13)); }

// Info serves twice: the test expects both Info() and AlterMsg() to return it.
struct TMarkupCase {
    const char* Name;
    QString Text;
    QString Msg; // as Msg() returns it
    QString Info;
    QString Params;
};

TEST(ENErrorMarkup, SplitsMarkersIntoMsgInfoAndParams)
{
    // The text is cut at the first <ALTERMSG>, and <EXINFO> is then looked for only in what
    // follows, or in the whole text if there is no alternative. So "A<ALTERMSG>B<EXINFO>C" gives
    // A, B, C, while "A<EXINFO>C<ALTERMSG>B" keeps "A<EXINFO>C" as the message. Markers are
    // case-sensitive and spaces around the parts survive.
    const TMarkupCase cases[] = {
        {"all three parts", "A<ALTERMSG>B<EXINFO>C", "A", "B", "C"},
        {"info without alternative", "A<EXINFO>C", "A", "", "C"},
        {"info marker before alternative stays in Msg", "A<EXINFO>C<ALTERMSG>B", "A<EXINFO>C", "B", ""},
        {"lower-case markers are text", "A<altermsg>B<exinfo>C", "A<altermsg>B<exinfo>C", "", ""},
        {"no markers", "Не удалось скопировать файл: x", "Не удалось скопировать файл: x", "", ""},
        {"only the first alternative marker counts", "A<ALTERMSG>B<ALTERMSG>C", "A", "B<ALTERMSG>C", ""},
        {"only the first info marker counts", "A<EXINFO>C<EXINFO>D", "A", "", "C<EXINFO>D"},
        {"no trimming", " A <ALTERMSG> B <EXINFO> C ", " A ", " B ", " C "},
        {"empty main text falls back to the whole message", "<ALTERMSG>B", "<ALTERMSG>B", "B", ""},
        {"empty text", "", "", "", ""},
    };
    for (const TMarkupCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const ENError error(c.Text, 42);
        EXPECT_EQ(error.Msg(), c.Msg);
        EXPECT_EQ(error.Info(), c.Info);
        EXPECT_EQ(error.AlterMsg(), c.Info);
        EXPECT_EQ(error.Params(), c.Params);
        // Message() keeps the raw text with its markers; only Msg() is cut.
        EXPECT_EQ(error.Message(), c.Text);
        EXPECT_EQ(error.Code(), 42);
        EXPECT_FALSE(error.Ignorable());
        // The list is null here, unlike in an error built from a server reply, where it exists
        // even when empty.
        EXPECT_EQ(error.IgnoreParams(), nullptr);
    }
}

TEST(ENErrorConstructors, CodesAndTextsOfEachForm)
{
    // With two strings the second is the info, not a parameter, and the code defaults to -1.
    const ENError withInfo(QStringLiteral("Сообщение"), QStringLiteral("Подробности"));
    EXPECT_EQ(withInfo.Code(), -1);
    EXPECT_EQ(withInfo.Message(), "Сообщение");
    EXPECT_EQ(withInfo.Msg(), "Сообщение");
    EXPECT_EQ(withInfo.Info(), "Подробности");
    EXPECT_EQ(withInfo.Params(), "");

    // In the four-argument form Message() returns the first argument and Msg() the second, so the
    // two may differ without any markers.
    const ENError full(QStringLiteral("source"), QStringLiteral("msg"), QStringLiteral("info"), 7);
    EXPECT_EQ(full.Message(), "source");
    EXPECT_EQ(full.Msg(), "msg");
    EXPECT_EQ(full.Info(), "info");
    EXPECT_EQ(full.Code(), 7);

    // The runtime's own constructors: code 0, Msg falls back to Message, no markers parsed.
    const ENError plain(QStringLiteral("A<ALTERMSG>B"));
    EXPECT_EQ(plain.Code(), 0);
    EXPECT_EQ(plain.Msg(), "A<ALTERMSG>B");
    EXPECT_EQ(plain.Info(), "");
    const ENError formatted = ENError::CreateFmt(QStringLiteral("Файл %1, строка %2"), QStringLiteral("a.txt"), QString::number(3));
    EXPECT_EQ(formatted.Code(), 0);
    EXPECT_EQ(formatted.Msg(), "Файл a.txt, строка 3");
    EXPECT_EQ(formatted.IgnoreParams(), nullptr);

    EXPECT_EQ(withInfo.ClassName(), "ENError");
    EXPECT_STREQ(withInfo.what(), "Сообщение");

    ENError raised(QStringLiteral("x"), -1);
    raised.SetParams(QStringLiteral("p"));
    try {
        throw raised;
    } catch (const Exception& caught) {
        // throw copies the object and the handler catches the base by reference, so the cast back
        // succeeds and Params must have survived the copy. Catching by value would slice the
        // object and give null here.
        const auto* error = dynamic_cast<const ENError*>(&caught);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->Params(), "p");
    }
}

// All markers are filled in one pass: "%1 %2" with "%2" and 1 gives "%2 1", where chained arg
// calls would give "1 1". Arguments can be strings, narrow literals, int or qint64; 5000000000
// does not fit in 32 bits and would show any narrowing.
TEST(ENErrorConstructors, CreateFmtFillsEveryMarkerWithTheArgumentsAsText)
{
    // An integer argument fills its marker; it is not taken as the field width of the one before.
    const struct {
        const char* Case;
        ENError Error;
        const char* Msg;
    } cases[] = {
        {"string then integer", ENError::CreateFmt(QStringLiteral("Файл %1, строка %2"), QStringLiteral("a.txt"), 3),
         "Файл a.txt, строка 3"},
        {"integer then string", ENError::CreateFmt(QStringLiteral("Задание %1: %2"), 42, "отменено"), "Задание 42: отменено"},
        {"markers out of order", ENError::CreateFmt(QStringLiteral("%2 (%1)"), QStringLiteral("x"), -7), "-7 (x)"},
        {"64-bit integer", ENError::CreateFmt(QStringLiteral("сессия %1"), qint64(5000000000)), "сессия 5000000000"},
        {"argument text is not scanned again", ENError::CreateFmt(QStringLiteral("%1 %2"), QStringLiteral("%2"), 1), "%2 1"},
        {"no arguments", ENError::CreateFmt(QStringLiteral("100%")), "100%"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.Error.Msg(), QString::fromUtf8(c.Msg)) << c.Case;
        EXPECT_EQ(c.Error.Code(), 0) << c.Case;
    }
}

TEST(ENErrorConstructors, ConnectionLostOnlyForEAbort)
{
    // The expected number is 0x80004004 read as a signed 32-bit value. The table below includes
    // its neighbour 0x80004005, so a test for any negative code or any similar code would fail.
    EXPECT_EQ(E_ABORT, -2147467260);
    const struct {
        int Code;
        bool Invalid;
    } cases[] = {{E_ABORT, true}, {-1, false}, {0, false}, {1, false}, {int(0x80004005), false}, {INT_MIN, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Code);
        // The text is the same in each case, so only the code can decide the answer.
        EXPECT_EQ(ENError(QStringLiteral("Нет соединения с сервером приложений."), c.Code).IsServerConnectionInvalid(), c.Invalid);
    }
}

struct TReplyCase {
    const char* Name;
    QString Reply;
    int Code;
    QString Msg; // as Msg() returns it
    QString Info;
    QString Params;
    // Kept apart from the list because an empty IGNORE_PARAMS block makes an error ignorable while
    // giving no entries.
    bool Ignorable;
    QList<TIgnoreParam> Ignore;
};

TEST(ENErrorServerResult, ReadsErrorDocumentsAndPlainReplies)
{
    // This and the next string differ only in the CDATA wrapper. Bare text inside MESSAGE is not
    // read, so Msg() falls back to the entire reply.
    const QString cdataOnly = QStringLiteral("<ERROR code=\"0\"><MESSAGE><![CDATA[x]]></MESSAGE></ERROR>");
    const QString plainText = QStringLiteral("<ERROR code=\"0\"><MESSAGE>x</MESSAGE></ERROR>");
    // The first MESSAGE in document order wins, even inside BODY, giving "Первое". Details come
    // from ALTERMSGE, not ALTERMSG; its CDATA sections are joined and the text between them
    // dropped, giving "Подробно". In the ignore block OTHER is skipped, a missing attribute
    // becomes an empty string and duplicates stay, which leaves four entries.
    const QString full = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<ERROR code=\"1234\">\n"
        " <BODY><MESSAGE><![CDATA[Первое]]></MESSAGE></BODY>\n"
        " <MESSAGE><![CDATA[Второе]]></MESSAGE>\n"
        " <ALTERMSG><![CDATA[not this]]></ALTERMSG>\n"
        " <ALTERMSGE><![CDATA[Под]]>skipped<![CDATA[робно]]></ALTERMSGE>\n"
        " <PARAMS><![CDATA[p=1]]></PARAMS>\n"
        " <IGNORE_PARAMS>\n"
        "  <IGNORE_PARAMS CODE=\"100\" PARAM=\"a\"/>\n"
        "  <OTHER CODE=\"skip\"/>\n"
        "  <IGNORE_PARAMS CODE=\"LOCK\"/>\n"
        "  <IGNORE_PARAMS PARAM=\"b\"/>\n"
        "  <IGNORE_PARAMS CODE=\"100\" PARAM=\"a\"/>\n"
        " </IGNORE_PARAMS>\n"
        "</ERROR>");
    const QString emptyIgnore = QStringLiteral("<ERROR code=\"77\"><MESSAGE><![CDATA[m]]></MESSAGE><IGNORE_PARAMS/></ERROR>");
    // The ignore block counts only as a direct child of the root, whereas MESSAGE is also found
    // deeper.
    const QString deepIgnore = QStringLiteral(
        "<ERROR code=\"-5\"><X><IGNORE_PARAMS><IGNORE_PARAMS CODE=\"1\"/></IGNORE_PARAMS></X></ERROR>");
    const QString vkt = QStringLiteral("VKT-1234 Нарушена уникальность");
    const QString vktMarked = QStringLiteral("VKT-0001 Текст<ALTERMSG>Детали");
    const QString prefix = QStringLiteral("Произошла серверная ошибка ") + Cr();

    // A code of 0, absent or malformed ("1x") becomes -1. A plain reply takes its code from the
    // digits after "VKT-", so "VKT-0042" gives 42, and -1 without them. Anything that is not one
    // well-formed element, such as two roots or text around a tag, counts as plain text; an empty
    // reply leaves just the prefix.
    const TReplyCase cases[] = {
        {"code 0 becomes -1, CDATA read", cdataOnly, -1, "x", "", "", false, {}},
        {"plain text is not read, Msg is the whole reply", plainText, -1, plainText, "", "", false, {}},
        {"absent code", "<ERROR><MESSAGE><![CDATA[m]]></MESSAGE></ERROR>", -1, "m", "", "", false, {}},
        {"code not a number", "<ERROR code=\"1x\"><MESSAGE><![CDATA[m]]></MESSAGE></ERROR>", -1, "m", "", "", false, {}},
        {"negative code", "<ERROR code=\"-5\"/>", -5, "<ERROR code=\"-5\"/>", "", "", false, {}},
        {"full document", full, 1234, "Первое", "Подробно", "p=1", true,
         {{"100", "a"}, {"LOCK", ""}, {"", "b"}, {"100", "a"}}},
        {"empty IGNORE_PARAMS", emptyIgnore, 77, "m", "", "", true, {}},
        {"IGNORE_PARAMS below a child is not the block", deepIgnore, -5, deepIgnore, "", "", false, {}},
        {"VKT- text keeps its code", vkt, 1234, prefix + vkt, "", "", false, {}},
        {"plain text without a code", "Ошибка сервера", -1, prefix + "Ошибка сервера", "", "", false, {}},
        {"plain text is split at markers", vktMarked, 1, prefix + "VKT-0001 Текст", "Детали", "", false, {}},
        {"unclosed element is plain text", "<ERROR code=\"5\">", -1, prefix + "<ERROR code=\"5\">", "", "", false, {}},
        {"text around an element is plain text", "VKT-0042 <b>x</b>", 42, prefix + "VKT-0042 <b>x</b>", "", "", false, {}},
        {"two root elements is plain text", "<a/><b/>", -1, prefix + "<a/><b/>", "", "", false, {}},
        {"empty reply", "", -1, prefix, "", "", false, {}},
    };
    for (const TReplyCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const ENError error = ENError::CreateFromServerResult(c.Reply);
        EXPECT_EQ(error.Code(), c.Code);
        EXPECT_EQ(error.Msg(), c.Msg);
        EXPECT_EQ(error.Info(), c.Info);
        EXPECT_EQ(error.Params(), c.Params);
        EXPECT_EQ(error.Ignorable(), c.Ignorable);
        // The reply is kept unchanged here, without the prefix that a plain reply gets in
        // Message().
        EXPECT_EQ(error.ResponseData(), c.Reply);
        // Fatal because the next line dereferences the pointer. The list must exist for plain
        // replies too.
        ASSERT_NE(error.IgnoreParams(), nullptr);
        EXPECT_EQ(QList<TIgnoreParam>(*error.IgnoreParams()), c.Ignore);
        EXPECT_FALSE(error.IsServerConnectionInvalid());
    }
    // Message keeps the whole source: the reply, or the prefixed text of a plain reply.
    EXPECT_EQ(ENError::CreateFromServerResult(full).Message(), full);
    // The prefix goes in front and the marker stays, although Msg() for the same reply ends before
    // the marker.
    EXPECT_EQ(ENError::CreateFromServerResult(vktMarked).Message(), prefix + vktMarked);
}

// The task element of a request with one child already present, and what the error wrote into it.
class TTaskElement {
public:
    // DATA stands for content already in the request: new elements must be added after it, not
    // replace it.
    TTaskElement() : FTask(CreateXMLRoot(QStringLiteral("TASK"))) { FTask.AddChild(QStringLiteral("DATA")); }
    // AssignIgnoreParams adds children through this const reference and Written() sees them in
    // FTask, so a TXMLNode acts as a handle to a shared tree, not as a copy of the element.
    const TXMLNode& Task() const { return FTask; }
    // The children after DATA as "name:id[,param]"; an absent param shows as id alone.
    QStringList Written() const
    {
        QStringList lines;
        const QList<TXMLNode> children = FTask.ChildNodes();
        // Starts at 1 to pass over DATA.
        for (qsizetype i = 1; i < children.size(); ++i) {
            const TXMLNode& node = children.at(i);
            QString line = node.NodeName() + ":" + node.Attribute(QStringLiteral("id")).toString();
            // Tests for presence, not for a value: an empty param gives "ignore_exception:LOCK,"
            // and a missing one gives it without the comma.
            if (node.HasAttribute(QStringLiteral("param")))
                line += "," + node.Attribute(QStringLiteral("param")).toString();
            lines << line;
        }
        return lines;
    }

private:
    TXMLNode FTask;
};

TEST(ENErrorAssignIgnoreParams, WritesEntriesOrTheOwnCode)
{
    {
        SCOPED_TRACE("no ignore list: nothing written");
        TTaskElement task;
        ENError(QStringLiteral("x"), -1).AssignIgnoreParams(task.Task(), false);
        EXPECT_TRUE(task.Written().isEmpty());
    }
    {
        SCOPED_TRACE("empty IGNORE_PARAMS: one element with the error's code");
        TTaskElement task;
        // With no entries to write, the error's own code 77 stands in as the only id, and no param
        // is added.
        ENError::CreateFromServerResult(QStringLiteral("<ERROR code=\"77\"><IGNORE_PARAMS/></ERROR>")).AssignIgnoreParams(task.Task(), false);
        EXPECT_EQ(task.Written(), QStringList({"ignore_exception:77"}));
    }
    {
        SCOPED_TRACE("all codes empty: the error's own code, -1 by default");
        TTaskElement task;
        ENError error(QStringLiteral("x"), -1);
        // An entry without a code does not count: its "p" is dropped and the error's own code is
        // written instead.
        error.AddIgnoreParam(QString(), QStringLiteral("p"));
        error.AssignIgnoreParams(task.Task(), false);
        EXPECT_EQ(task.Written(), QStringList({"ignore_exception:-1"}));
    }
    ENError error(QStringLiteral("x"), -1);
    error.AddIgnoreParam(QStringLiteral("100"), QStringLiteral("a"));
    // Here other entries do have codes, so this one is passed over and the error's own code is not
    // written.
    error.AddIgnoreParam(QString(), QStringLiteral("skipped"));
    error.AddIgnoreParam(QStringLiteral("LOCK"), QString());
    {
        SCOPED_TRACE("with parameters, empty param written");
        TTaskElement task;
        error.AssignIgnoreParams(task.Task(), false);
        EXPECT_EQ(task.Written(), QStringList({"ignore_exception:100,a", "ignore_exception:LOCK,"}));
    }
    {
        SCOPED_TRACE("codes only");
        TTaskElement task;
        // The second argument set to true leaves the param attribute out. The same error served
        // the block above, so writing must not use up its list.
        error.AssignIgnoreParams(task.Task(), true);
        EXPECT_EQ(task.Written(), QStringList({"ignore_exception:100", "ignore_exception:LOCK"}));
    }
}

} // namespace

// A file-system failure reads headline first, then the reason in Russian and the file as the
// platform writes its path; details that would repeat the headline or say nothing are left out.
TEST(FileErrorText, HeadlineThenReasonAndFile)
{
    // Two carriage returns part the headline from the details and one separates the details. The
    // file line is dropped only if the headline holds the full path: "a.bpl" alone does not
    // suppress "/tmp/inst/a.bpl.~new". Code 0 with an empty path leaves the bare headline. For an
    // EOSError the reason comes from its code and its own text is not shown; another exception
    // supplies its message as the reason.
    const struct {
        const char* Name;
        QString Text;
        QString Expected;
    } cases[] = {
        {"reason and file", FileErrorText("Не удалось обновить файл: a.bpl", ENOSPC, "\\tmp\\inst\\a.bpl.~new"),
         "Не удалось обновить файл: a.bpl\r\rПричина: На устройстве не осталось свободного места\rФайл: /tmp/inst/a.bpl.~new"},
        {"file named by the headline", FileErrorText("Не удалось удалить файл: /tmp/inst/a.bpl", EACCES, "/tmp/inst/a.bpl"),
         "Не удалось удалить файл: /tmp/inst/a.bpl\r\rПричина: Отказано в доступе"},
        {"nothing known", FileErrorText("Не удалось обновить файл: a.bpl", 0, QString()), "Не удалось обновить файл: a.bpl"},
        {"an error of a caught EOSError", FileErrorText("Заголовок", EOSError(EROFS, "Cannot write file", "/mnt/ro/x")),
         "Заголовок\r\rПричина: Файловая система доступна только для чтения\rФайл: /mnt/ro/x"},
        {"the text of another error", FileErrorText("Заголовок", Exception("что-то иное")), "Заголовок\r\rПричина: что-то иное"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.Text, c.Expected) << c.Name;
}
