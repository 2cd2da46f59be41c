// The XML helpers at their three levels and the XML date-time form.
#include "common/NDataTypes.h"
#include "platform/tests/TestSupport.h"
#include "common/XMLPr.h"
#include "common/XMLUtils.h"

#include <QDate>
#include <cmath>
#include <gtest/gtest.h>

// Readable failure messages for texts.

namespace {

// Exercises the XML helpers on small literal documents, from decoding line breaks in a string,
// through loading, finding, reading and writing nodes, to values cut straight out of raw text and
// the date-time form. Most tests walk a table of inputs and expected results, with the case's name
// or text printed on failure. Where a helper raises, the exact message is part of what is
// expected, including its unusual line ends. Date-time values are compared as whole milliseconds
// through Ms and Value, since a double seldom holds a time of day exactly.
QString Msg(const Exception& AError) { return AError.Message(); }

// Milliseconds since the zero date, the exact form two date-time values are compared in.
qint64 Ms(TDateTime AValue) { return std::llround(AValue * 86400000.0); }

// Builds the expected count from calendar fields. Before the zero date the day part is negative
// but the time still counts away from zero, so the time is subtracted: 1899-12-29 06:00 is day -1
// with 21600000 ms, giving -108000000, which is the value -1.25 and not -0.75.
qint64 Ms(int Y, int M, int D, int h = 0, int m = 0, int s = 0, int z = 0)
{
    const qint64 days = QDate(Y, M, D).toJulianDay() - QDate(1899, 12, 30).toJulianDay();
    const qint64 time = ((h * 60 + m) * 60 + s) * 1000 + z;
    return days < 0 ? days * 86400000 - time : days * 86400000 + time;
}

// Inverse of the one-argument Ms; the rounding there absorbs the error this division leaves in the
// double.
TDateTime Value(qint64 AMs) { return double(AMs) / 86400000.0; }

} // namespace

// Two references are known here: &#13; vanishes and &#10; becomes the line end chosen by the flag,
// CR LF or a bare LF. That is why "&amp;&#13;" loses its tail although no line feed follows, and
// "a&#10;" gains a CR that the input lacks. Other references, and ones cut short or missing the
// semicolon, pass through untouched.
TEST(XMLStrToStr, DecodesOnlyTheLineBreakReferences)
{
    struct Case { const char* In; bool CRLF; const char* Out; };
    const Case cases[] = {
        {"a&#13;&#10;b", true, "a\r\nb"},
        {"a&#13;&#10;b", false, "a\nb"},
        {"a&#10;", true, "a\r\n"},
        {"&#10;&#10;", false, "\n\n"},
        {"a&#11;b", true, "a&#11;b"},
        {"a&#1", true, "a&#1"},
        {"a&#10b", true, "a&#10b"},
        {"&amp;&#13;", true, "&amp;"},
        {"", true, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(XMLStrToStr(QString::fromUtf8(c.In), c.CRLF), QString::fromUtf8(c.Out)) << c.In << " crlf=" << c.CRLF;
}

TEST(XMLStrToStr, ReturnsTheSameStringWhenNothingIsDecoded)
{
    // Comparing contents would not notice a needless copy; isSharedWith proves that the result
    // still uses the buffer of the argument.
    const QString s = QString::fromUtf8("no references &#11; here");
    EXPECT_TRUE(XMLStrToStr(s).isSharedWith(s));
}

TEST(LoadXMLElement, RaisesOrReturnsNothingForBadText)
{
    EXPECT_EQ(LoadXMLElement(QStringLiteral("<?xml version=\"1.0\"?><r a=\"1\"/>")).NodeName(), QStringLiteral("r"));
    // Text beside the element or a second element is refused as a strict parser refuses it.
    const struct {
        const char* Text;
        const char* Reason; // nullptr: the parser's own words
    } cases[] = {
        {"<a><b></a>", nullptr},
        {"", "XML document must have a top level element."},
        {"plain text", "Invalid at the top level of the document."},
        {"text <b>x</b>", "Invalid at the top level of the document."},
        {"<b>x</b> text", "Invalid at the top level of the document."},
        {"<a/><b/>", "Only one top level element is allowed in an XML document."},
    };
    // The same bad text goes through both modes: with false the caller gets a null node, with true
    // an exception carrying the reason.
    for (const auto& c : cases) {
        const char* text = c.Text;
        EXPECT_TRUE(LoadXMLElement(QString::fromUtf8(text), false).IsNull()) << text;
        try {
            LoadXMLElement(QString::fromUtf8(text), true);
            ADD_FAILURE() << "no exception for " << text;
        } catch (const Exception& e) {
            EXPECT_TRUE(Msg(e).startsWith(QStringLiteral("Error loading XML:\r\n"))) << qPrintable(Msg(e));
            // The prefix "Error loading XML:" with its CR LF is exactly 20 characters, so a longer
            // message must hold a reason after it.
            EXPECT_GT(Msg(e).size(), 20) << "the parser's reason follows";
            if (c.Reason) {
                EXPECT_EQ(Msg(e), QStringLiteral("Error loading XML:\r\n") + QString::fromUtf8(c.Reason));
            }
        }
    }
    // Comments and white space around the root are no second top-level item and must not be
    // refused.
    EXPECT_EQ(LoadXMLElement(QStringLiteral("<!-- c --> <r/>\n")).NodeName(), QStringLiteral("r"));
}

// The limits are tried on both sides of their edge. A depth of 256 passes and 257 fails; the text
// inside the innermost element adds no level. In the flat document the root counts as a node too,
// so 999999 children make exactly the 1000000 allowed. The oversized text is all blanks and has no
// root either, yet the size must be the reason given.
TEST(XMLBounds, DeepNestingAndTooManyNodesAreRefusedByEveryLoader)
{
    auto nested = [](int ADepth) {
        return QStringLiteral("<a>").repeated(ADepth) + QStringLiteral("x") + QStringLiteral("</a>").repeated(ADepth);
    };
    auto flat = [](qsizetype ACount) {
        return QStringLiteral("<r>") + QStringLiteral("<b/>").repeated(ACount) + QStringLiteral("</r>");
    };
    const struct {
        const char* Name;
        QString Text;
        const char* Reason; // nullptr: accepted
    } cases[] = {
        {"deepest allowed", nested(XMLMaxDepth), nullptr},
        {"one level deeper", nested(XMLMaxDepth + 1), "Elements are nested deeper than 256 levels."},
        {"deep beyond any stack", nested(200000), "Elements are nested deeper than 256 levels."},
        {"most nodes allowed", flat(XMLMaxNodes - 1), nullptr},
        {"one node more", flat(XMLMaxNodes), "The document has more than 1000000 nodes."},
        {"text too large", QString(XMLMaxTextSize + 1, u' '), "The document is larger than 67108864 characters."},
    };
    for (const auto& c : cases) {
        QString reason;
        // This loader raises nothing for a refused text: it returns a null node and leaves the
        // reason in the second argument.
        const TXMLNode root = LoadDocumentElement(c.Text, reason);
        if (!c.Reason) {
            EXPECT_FALSE(root.IsNull()) << c.Name << ": " << reason.toStdString();
            EXPECT_NO_THROW(LoadXMLRoot(c.Text)) << c.Name;
            continue;
        }
        EXPECT_TRUE(root.IsNull()) << c.Name;
        EXPECT_EQ(reason, QString::fromUtf8(c.Reason)) << c.Name;
        try {
            LoadXMLElement(c.Text);
            ADD_FAILURE() << c.Name;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("Error loading XML:\r\n") + QString::fromUtf8(c.Reason)) << c.Name;
        }
        // One refusal reaches the caller in three shapes: a bare reason in a variable, the reason
        // after a prefix from LoadXMLElement, and here the bare reason as an EDOMParseError.
        // Callers may tell them apart by type and text, so all three are pinned.
        try {
            ParseXMLDocument(c.Text);
            ADD_FAILURE() << c.Name;
        } catch (const EDOMParseError& e) {
            EXPECT_EQ(e.Message(), QString::fromUtf8(c.Reason)) << c.Name;
        }
    }
}

TEST(DomFinders, NamesAreExactAndDescendantsAreSearchedInDocumentOrder)
{
    const TXMLNode r = LoadXMLElement(QStringLiteral(
        "<r>text<Item n=\"1\"/><!--c--><item n=\"2\"/><x/><item n=\"3\"><t><![CDATA[deep]]></t></item>"
        "<t><![CDATA[a]]>plain<![CDATA[b]]></t></r>"));
    // Exact case matters: "Item" with n=1 comes first but is passed over, and the result is the
    // element with n=2.
    EXPECT_EQ(FindChildElement(r, QStringLiteral("item")).Attribute(QStringLiteral("n")), QVariant(QStringLiteral("2")));
    EXPECT_TRUE(FindChildElement(r, QStringLiteral("ITEM")).IsNull());
    EXPECT_TRUE(FindChildElement(TXMLNode(), QStringLiteral("item")).IsNull());
    EXPECT_EQ(FirstChildElement(r).NodeName(), QStringLiteral("Item"));
    // The element x lies between the two items and is stepped over; the search goes on among
    // siblings until the name matches.
    const TXMLNode next = NextSameNameElement(FindChildElement(r, QStringLiteral("item")));
    EXPECT_EQ(next.Attribute(QStringLiteral("n")), QVariant(QStringLiteral("3")));
    EXPECT_TRUE(NextSameNameElement(next).IsNull());
    // Two elements are named t. The one nested in the third item stands earlier in the document
    // than the direct child of r, so "deep" wins over "ab".
    EXPECT_EQ(GetCDATAText(r, QStringLiteral("t")), QStringLiteral("deep"));
    EXPECT_EQ(GetCDATAText(r, QStringLiteral("none")), QString());
    const TXMLNode lastT = r.ChildNodes().last();
    // The sections under r belong to deeper elements and are not gathered for r itself.
    EXPECT_EQ(GetCDATAText(r.OwnerDocument(), QStringLiteral("r")), QString());
    // Wrapped in a document of its own, the last t becomes the first match. Its two sections are
    // joined and the plain text between them is left out.
    EXPECT_EQ(GetCDATAText(LoadXMLElement(QStringLiteral("<w>") + lastT.XML() + QStringLiteral("</w>")), QStringLiteral("t")),
              QStringLiteral("ab"));
}

TEST(LoadXMLRoot, FindsTheRootOrSaysWhatIsWrong)
{
    EXPECT_EQ(LoadXMLRoot(QStringLiteral("<?xml version=\"1.0\"?><!--c--><ROOT/>")).NodeName(), QStringLiteral("ROOT"));
    // The text is made longer than 100 characters so that the message below shows the cut: only
    // the first 100 are quoted.
    const QString noRoot = QStringLiteral("<?xml version=\"1.0\"?><!--") + QString(120, u'x') + QStringLiteral("-->");
    try {
        LoadXMLRoot(noRoot);
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(Msg(e), QStringLiteral("XML format error: root not found!\r\r") + noRoot.left(100));
    }
    // Malformed text is told by the parser's own exception type, not by the "root not found"
    // message.
    EXPECT_THROW(LoadXMLRoot(QStringLiteral("<a><b></a>")), EDOMParseError);
}

TEST(NodeFinders, ChildNamesIgnoreCaseAndGetRaises)
{
    const TXMLNode r = LoadXMLRoot(QStringLiteral("<r><Item n=\"1\"/><item n=\"2\"/></r>"));
    TXMLNode child;
    // Unlike FindChildElement, this finder ignores case, so "ITEM" fits both children and the
    // first in document order is taken.
    ASSERT_TRUE(FindChildNode(r, QStringLiteral("ITEM"), child));
    EXPECT_EQ(child.Attribute(QStringLiteral("n")), QVariant(QStringLiteral("1")));
    EXPECT_FALSE(FindChildNode(r, QStringLiteral("none"), child));
    // The variable still held the node found above; a failed search must clear it, or a caller
    // could go on working with the earlier node.
    EXPECT_TRUE(child.IsNull());
    try {
        GetChildNode(r, QStringLiteral("Нет"));
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(Msg(e), QStringLiteral("XML format error: child node with name \"Нет\" not found"));
    }
}

// Text, comments, CDATA sections and processing instructions among the children are skipped, and
// the walk does not descend: c inside b is not listed.
TEST(ChildElements, VisitsElementsOnlyInDocumentOrder)
{
    const TXMLNode r = LoadXMLRoot(QStringLiteral("<r>t<a/><!--c--><![CDATA[x]]><?pi x?><b><c/></b>u</r>"));
    QStringList names;
    for (const TXMLNode& n : ChildElements(r))
        names << n.NodeName();
    EXPECT_EQ(names, QStringList({QStringLiteral("a"), QStringLiteral("b")}));

    // The document and the ChildElements object are temporaries that end with this statement, so
    // the enumerator has to keep for itself whatever the calls below need.
    TXMLChildNodeEnumerator e = ChildElements(LoadXMLRoot(QStringLiteral("<r>only text</r>"))).GetEnumerator();
    EXPECT_FALSE(e.MoveNext());
    // Asking again after the end must stay false and leave the current node null.
    EXPECT_FALSE(e.MoveNext());
    EXPECT_TRUE(e.Current().IsNull());
}

TEST(ChildCDATA, ReadsOnlyCDATASections)
{
    const TXMLNode r = LoadXMLRoot(QStringLiteral(
        "<r><plain>text</plain><split><![CDATA[a]]>t<![CDATA[b]]></split><empty/></r>"));
    // A null variant means that there is no such child. A child without any CDATA section gives an
    // empty text that is not null, which lets callers tell the two apart.
    EXPECT_TRUE(GetChildCDATA(r, QStringLiteral("absent")).isNull());
    const QVariant plain = GetChildCDATA(r, QStringLiteral("PLAIN"));
    EXPECT_FALSE(plain.isNull());
    EXPECT_EQ(plain.toString(), QString());
    // The text t between the sections is dropped and the sections are joined in order.
    EXPECT_EQ(GetChildCDATA(r, QStringLiteral("split")).toString(), QStringLiteral("ab"));
    EXPECT_FALSE(GetChildCDATA(r, QStringLiteral("empty")).isNull());
}

// What the child already holds decides the outcome. A single CDATA section is replaced, a single
// node of another kind stays and the section is added after it, and two or more nodes are all
// removed first. An absent child is appended under the name as given, while one found ignoring
// case keeps its own spelling.
TEST(ChildCDATA, SetKeepsASingleOtherNodeAndReplacesTheRest)
{
    struct Case { const char* Name; const char* Before; const char* After; };
    const Case cases[] = {
        {"absent child is appended", "<r><x/></r>", "<r><x/><N><![CDATA[v]]></N></r>"},
        {"one CDATA section gets the value", "<r><N><![CDATA[old]]></N></r>", "<r><N><![CDATA[v]]></N></r>"},
        {"one text node stays", "<r><N>t</N></r>", "<r><N>t<![CDATA[v]]></N></r>"},
        {"one element stays", "<r><N><e/></N></r>", "<r><N><e/><![CDATA[v]]></N></r>"},
        {"two nodes are removed", "<r><N><![CDATA[a]]><![CDATA[b]]></N></r>", "<r><N><![CDATA[v]]></N></r>"},
        {"empty child gets a section", "<r><N/></r>", "<r><N><![CDATA[v]]></N></r>"},
        {"name found ignoring case", "<r><n>t</n></r>", "<r><n>t<![CDATA[v]]></n></r>"},
    };
    for (const Case& c : cases) {
        const TXMLNode r = LoadXMLRoot(QString::fromUtf8(c.Before));
        SetChildCDATA(r, QStringLiteral("N"), QStringLiteral("v"));
        EXPECT_EQ(r.XML(), QString::fromUtf8(c.After)) << c.Name;
    }
}

TEST(ChildCDATA, ValuesSurviveWritingAndReadingBack)
{
    const TXMLNode root = CreateXMLRoot(QStringLiteral("TASK"));
    // "]]>" would close a CDATA section early, so the writer cannot put this value into one
    // section as it stands; the readers must still give the sequence back whole.
    const QString tricky = QStringLiteral("a]]>b <&> Ж\r\nc");
    SetChildCDATA(root, QStringLiteral("V"), tricky);
    SetChildCDATA(root, QStringLiteral("N"), 42);
    const QString text = root.OwnerDocument().XML();
    EXPECT_TRUE(text.startsWith(QStringLiteral("<?xml version=\"1.0\"?><TASK>"))) << qPrintable(text);
    const TXMLNode back = LoadXMLRoot(text);
    // The parser normalises CR LF to LF as XML requires.
    EXPECT_EQ(GetChildCDATA(back, QStringLiteral("V")).toString(), QStringLiteral("a]]>b <&> Ж\nc"));
    EXPECT_EQ(GetChildCDATA(back, QStringLiteral("N")).toString(), QStringLiteral("42"));
    QString value;
    // GetTagValue works on the raw text without the parser, so the CR LF survives here although
    // the parsed document above returned LF alone.
    ASSERT_TRUE(GetTagValue(text, QStringLiteral("V"), value));
    EXPECT_EQ(value, QStringLiteral("a]]>b <&> Ж\r\nc"));
}

TEST(Attributes, ReadersTellAbsentFromEmpty)
{
    const TXMLNode r = LoadXMLRoot(QStringLiteral("<r a=\"1\" e=\"\" t=\"x&#10;y\"/>"));
    QVariant v;
    QString s;
    EXPECT_TRUE(TryGetAttribute(r, QStringLiteral("a"), v));
    EXPECT_EQ(v, QVariant(QStringLiteral("1")));
    // Attribute names are case-sensitive, and a failed read resets the variable that held "1" a
    // moment ago.
    EXPECT_FALSE(TryGetAttribute(r, QStringLiteral("A"), v));
    EXPECT_TRUE(v.isNull());
    // An attribute that is present but empty counts as found here; the NonEmpty reader on the next
    // line treats it as missing.
    EXPECT_TRUE(TryGetAttributeStr(r, QStringLiteral("e"), s));
    EXPECT_FALSE(TryGetAttributeNonEmpty(r, QStringLiteral("e"), s));
    EXPECT_TRUE(TryGetAttributeNonEmpty(r, QStringLiteral("a"), s));
    EXPECT_EQ(s, QStringLiteral("1"));
    // A line break written as a reference is kept. A literal one inside an attribute would be
    // turned into a blank by the parser.
    EXPECT_EQ(GetAttribute(r, QStringLiteral("t")).toString(), QStringLiteral("x\ny"));
    // The default comes back with its own type, here an integer, whereas a value that is present
    // is a string.
    EXPECT_EQ(GetAttributeDef(r, QStringLiteral("none"), 7), QVariant(7));
    EXPECT_EQ(GetAttributeDef(r, QStringLiteral("a"), 7), QVariant(QStringLiteral("1")));
    try {
        GetAttribute(r, QStringLiteral("x"));
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(Msg(e), QStringLiteral("XMLPr: XML node \"r\" has no attribute \"x\""));
    }
}

// Text and CDATA both count as the value, and an empty element has an empty value. An element
// holding another element is still reported as found but its value is null, so the return flag
// alone does not promise a usable text.
TEST(ChildValue, IsTheTextOfATextOnlyElement)
{
    const TXMLNode r = LoadXMLRoot(QStringLiteral("<r><a>t</a><b/><c><![CDATA[cd]]></c><d><x/></d></r>"));
    struct Case { const char* Name; bool Found; QVariant Value; };
    const Case cases[] = {
        {"A", true, QStringLiteral("t")},
        {"b", true, QStringLiteral("")},
        {"c", true, QStringLiteral("cd")},
        {"d", true, QVariant()},
        {"none", false, QVariant()},
    };
    for (const Case& c : cases) {
        QVariant v;
        EXPECT_EQ(TryGetChildValue(r, QString::fromUtf8(c.Name), v), c.Found) << c.Name;
        // Null and empty both turn into an empty string, so the null state is compared on its own
        // before the texts.
        EXPECT_EQ(v.isNull(), c.Value.isNull()) << c.Name;
        EXPECT_EQ(v.toString(), c.Value.toString()) << c.Name;
    }
    QString s;
    EXPECT_TRUE(TryGetChildValueStr(r, QStringLiteral("a"), s));
    EXPECT_EQ(s, QStringLiteral("t"));
}

TEST(ExtractVal, FindsTheEndAfterTheStart)
{
    QString v;
    EXPECT_TRUE(TryExtractVal(QStringLiteral("<a>1</a><a>2</a>"), QStringLiteral("<a>"), QStringLiteral("</a>"), v));
    EXPECT_EQ(v, QStringLiteral("1"));
    // The end mark is looked for only after the start mark, so the stray "</a>" at the front is
    // ignored and the value is 2. Two lines below, the same stray mark is the only one, and the
    // search fails.
    EXPECT_TRUE(TryExtractVal(QStringLiteral("x</a><a>2</a>"), QStringLiteral("<a>"), QStringLiteral("</a>"), v));
    EXPECT_EQ(v, QStringLiteral("2"));
    EXPECT_FALSE(TryExtractVal(QStringLiteral("<A>1</A>"), QStringLiteral("<a>"), QStringLiteral("</a>"), v));
    EXPECT_FALSE(TryExtractVal(QStringLiteral("</a><a>1"), QStringLiteral("<a>"), QStringLiteral("</a>"), v));
    try {
        ExtractVal(QStringLiteral("<a>1"), QStringLiteral("<a>"), QStringLiteral("</a>"));
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(Msg(e), QStringLiteral("XMLPr.ExtractVal:\rXML format error!"));
    }
    EXPECT_EQ(ExtractValInt(QStringLiteral("<n>-42</n>"), QStringLiteral("<n>"), QStringLiteral("</n>")), -42);
    // The whole extracted text has to be a number: a trailing letter, an empty text and
    // 99999999999, which is beyond the 32-bit limit of 2147483647, all raise instead of giving a
    // partial or wrapped result.
    EXPECT_THROW(ExtractValInt(QStringLiteral("<n>4x</n>"), QStringLiteral("<n>"), QStringLiteral("</n>")), EConvertError);
    EXPECT_THROW(ExtractValInt(QStringLiteral("<n></n>"), QStringLiteral("<n>"), QStringLiteral("</n>")), EConvertError);
    EXPECT_THROW(ExtractValInt(QStringLiteral("<n>99999999999</n>"), QStringLiteral("<n>"), QStringLiteral("</n>")), EConvertError);
}

// A tag counts only when a CDATA section follows it directly, so a plain V is passed over and a
// later V can still match. After the first section, further sections and plain text are joined,
// with references decoded in the plain text alone; an unknown name such as &unknown; stays as
// written. A "]]>" split over two sections comes together again: "a]]" and ">b" give "a]]>b".
TEST(GetTagValue, JoinsSectionsAndDecodesReferences)
{
    struct Case { const char* Text; bool Found; const char* Value; };
    const Case cases[] = {
        {"<V><![CDATA[x]]>y&amp;z</V>", true, "xy&z"},
        {"<V>y&amp;z</V>", false, ""},
        {"<v><![CDATA[x]]></v>", false, ""},
        {"<V><![CDATA[]]></V>", true, ""},
        {"<R><V><![CDATA[a]]><![CDATA[b]]></V></R>", true, "ab"},
        {"<V><![CDATA[a]]]]><![CDATA[>b]]></V>", true, "a]]>b"},
        {"<V><![CDATA[a]]>&#1078;&lt;&#x41;&gt;&quot;&apos;</V>", true, "aж<A>\"'"},
        {"<V><![CDATA[a]]>&unknown;</V>", true, "a&unknown;"},
        {"<V>plain</V><V><![CDATA[second]]></V>", true, "second"},
        {"<V><![CDATA[<not a tag>]]></V>", true, "<not a tag>"},
    };
    for (const Case& c : cases) {
        QString v;
        EXPECT_EQ(GetTagValue(QString::fromUtf8(c.Text), QStringLiteral("V"), v), c.Found) << c.Text;
        EXPECT_EQ(v, QString::fromUtf8(c.Value)) << c.Text;
    }
}

// Once a tag with a section has matched, damage after it is an error and no longer "not found".
// The cases are a missing closing tag, a section without its end, a reference without a semicolon,
// an element inside the value, a closing tag of another name and one cut before its last
// character.
TEST(GetTagValue, RaisesForValuesNotClosedProperly)
{
    for (const char* text : {"<V><![CDATA[x]]>", "<V><![CDATA[x", "<V><![CDATA[x]]>&amp</V>", "<V><![CDATA[x]]><B/></V>",
                             "<V><![CDATA[x]]></W>", "<V><![CDATA[x]]></V"}) {
        QString v;
        try {
            GetTagValue(QString::fromUtf8(text), QStringLiteral("V"), v);
            ADD_FAILURE() << "no exception for " << text;
        } catch (const Exception& e) {
            EXPECT_EQ(Msg(e), QStringLiteral("Invalid XML format")) << text;
        }
    }
}

// A zero time leaves the date alone, the zero date leaves the time alone, and the value 0 leaves
// nothing. A day before the zero date is written as a date like any other: -1.25 becomes
// 1899-12-29T06:00:00.000.
TEST(DateTimeToXMLStr, LeavesOutTheZeroParts)
{
    struct Case { qint64 Ms; const char* Text; };
    const Case cases[] = {
        {0, ""},
        {Ms(2020, 5, 6, 7, 8, 9, 10), "2020-05-06T07:08:09.010"},
        {Ms(2020, 5, 6), "2020-05-06"},
        {Ms(1899, 12, 30, 12), "12:00:00.000"},
        {Ms(1899, 12, 30, 0, 0, 0, 1), "00:00:00.001"},
        {Ms(1899, 12, 29, 6), "1899-12-29T06:00:00.000"},
        {Ms(1800, 1, 1), "1800-01-01"},
        {Ms(2020, 12, 31, 23, 59, 59, 999), "2020-12-31T23:59:59.999"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DateTimeToXMLStr(Value(c.Ms)), QString::fromUtf8(c.Text)) << c.Text;
    // A value a hair below midnight rounds to the next day, not to "24:00:00.000".
    EXPECT_EQ(DateTimeToXMLStr(Value(Ms(2020, 5, 6)) - 1e-10), QStringLiteral("2020-05-06"));
}

// The length picks the form: 10 characters are a date, 12 a time, and the longer cases here, 21 to
// 29 characters, hold both. Fields are taken by position, so other separators do as well. The
// digits after the seconds are a count and not a fraction: ".5" is 5 ms and ".500" is 500 ms. At
// most three of them are read, and a zone offset is ignored without shifting the time.
TEST(XMLStrToDateTime, ReadsByLengthAndMillisecondsAsAnInteger)
{
    struct Case { const char* Text; qint64 Ms; };
    const Case cases[] = {
        {"", 0},
        {"2020-05-06", Ms(2020, 5, 6)},
        {"07:08:09.010", Ms(1899, 12, 30, 7, 8, 9, 10)},
        {"2020-05-06T07:08:09.5", Ms(2020, 5, 6, 7, 8, 9, 5)},
        {"2020-05-06T07:08:09.50", Ms(2020, 5, 6, 7, 8, 9, 50)},
        {"2020-05-06T07:08:09.500", Ms(2020, 5, 6, 7, 8, 9, 500)},
        {"2020-05-06T07:08:09.010+03:00", Ms(2020, 5, 6, 7, 8, 9, 10)},
        {"2020-05-06T07:08:09.0109", Ms(2020, 5, 6, 7, 8, 9, 10)},
        {"2020/05/06 07-08-09,010", Ms(2020, 5, 6, 7, 8, 9, 10)},
        {"1899-12-29T06:00:00.000", Ms(1899, 12, 29, 6)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Ms(XMLStrToDateTime(QString::fromUtf8(c.Text))), c.Ms) << c.Text;
}

// Two kinds of failure are kept apart. A length that fits no form raises with the whole text
// quoted, as for 9, 11, 19 or 30 characters; a fitting length with an impossible or non-numeric
// field raises EConvertError.
TEST(XMLStrToDateTime, RaisesForOtherLengthsAndBadFields)
{
    for (const char* text : {"2020-05-0", "2020-05-06T", "2020-05-06T07:08:09", "2020-05-06T07:08:09.010+03:00:", "7"}) {
        try {
            XMLStrToDateTime(QString::fromUtf8(text));
            ADD_FAILURE() << "no exception for " << text;
        } catch (const Exception& e) {
            EXPECT_EQ(Msg(e), QStringLiteral("Can not convert string to TDateTime: ") + QString::fromUtf8(text));
        }
    }
    for (const char* text : {"2020-13-06", "2020-02-30", "0000-01-01", "07:61:00.000", "24:00:00.000", "2020-0a-06",
                             "2020-05-06T07:08:09.x"})
        EXPECT_THROW(XMLStrToDateTime(QString::fromUtf8(text)), EConvertError) << text;
}

TEST(XMLDateTime, RoundTrips)
{
    // The values sit at awkward places: before the zero date, where the time counts backwards, and
    // in the year 9999, where neighbouring doubles are about 0.04 ms apart and a single
    // millisecond must still survive.
    for (qint64 ms : {Ms(2020, 5, 6, 7, 8, 9, 10), Ms(1800, 3, 1, 23, 59, 59, 1), Ms(9999, 12, 31, 0, 0, 0, 1)}) {
        const QString text = DateTimeToXMLStr(Value(ms));
        EXPECT_EQ(Ms(XMLStrToDateTime(text)), ms) << qPrintable(text);
    }
}
