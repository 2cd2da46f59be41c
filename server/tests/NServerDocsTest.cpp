// Task and result documents: value forms, TRUST_CODE, result classes, error, batch, fetch,
// job status and metadata documents, task builders.
#include "common/NError.h"
#include "common/XMLPr.h"
#include "server/documents/NServerDocs.h"

#include <gtest/gtest.h>
#include <limits>

namespace {
// Makes a date from its parts, year to millisecond. Parts that form no valid date fail the running
// test without stopping it, and the result is then 0.
TDateTime Encode(int y, int mo, int d, int h, int mi, int s, int ms)
{
    TDateTime value = 0;
    EXPECT_TRUE(Platform::TryEncodeDateTime(y, mo, d, h, mi, s, ms, value));
    return value;
}
} // namespace

TEST(NServerDocs, ValueTextForms)
{
    EXPECT_EQ(BoolToTaskStr(true), QStringLiteral("1"));
    EXPECT_EQ(BoolToTaskStr(false), QStringLiteral("0"));
    EXPECT_EQ(IntToTaskStr(-9000000000LL), QStringLiteral("-9000000000"));
    // Milliseconds are padded to three digits. A time of midnight is left out together with its T,
    // and the day 1899-12-30, which is day zero of TDateTime, is left out so that only the time
    // remains.
    EXPECT_EQ(DateTimeToTaskStr(Encode(2026, 3, 5, 7, 8, 9, 45)), QStringLiteral("2026-03-05T07:08:09.045"));
    EXPECT_EQ(DateTimeToTaskStr(Encode(2026, 3, 5, 0, 0, 0, 0)), QStringLiteral("2026-03-05"));
    EXPECT_EQ(DateTimeToTaskStr(Encode(1899, 12, 30, 13, 0, 0, 0)), QStringLiteral("T13:00:00.000"));

    // Scaled is the amount in ten-thousandths: 15000 is 1.5 and 1 is 0.0001. Trailing zeros are
    // dropped in the text, and each pair is checked in both directions.
    struct Case { qint64 Scaled; const char* Text; };
    for (const Case& c : {Case{0, "0"}, Case{10000, "1"}, Case{15000, "1.5"}, Case{-12345, "-1.2345"},
                          Case{1, "0.0001"}, Case{123456789012345LL, "12345678901.2345"}}) {
        EXPECT_EQ(CurrencyToTaskStr(c.Scaled), QString::fromLatin1(c.Text));
        EXPECT_EQ(TaskStrToCurrency(QString::fromLatin1(c.Text)), c.Scaled) << c.Text;
    }
    // A comma is accepted as the decimal sign when reading. A fifth decimal is refused instead of
    // being rounded.
    EXPECT_EQ(TaskStrToCurrency(QStringLiteral("2,75")), 27500);
    EXPECT_THROW(TaskStrToCurrency(QStringLiteral("1.23456")), EConvertError);
    EXPECT_THROW(TaskStrToCurrency(QStringLiteral("abc")), EConvertError);
    // Beyond the fixed-point range, or a sign inside the fraction: refused, never wrapped.
    for (const char* text : {"1255555555555555.3456", "922337203685477.5808", "-922337203685477.5809", "1.-5", "1.+5"})
        EXPECT_THROW(TaskStrToCurrency(QString::fromLatin1(text)), EConvertError) << text;
    // The largest 64-bit number, 9223372036854775807, divided by 10000. The refused values above
    // include the one a single step higher and the first one below the negative limit.
    EXPECT_EQ(TaskStrToCurrency(QStringLiteral("922337203685477.5807")), std::numeric_limits<qint64>::max());

    TXMLNode task = CreateTask(QStringLiteral("T"), QStringLiteral("a"));
    SetTaskAttribute(task, QStringLiteral("b"), true);
    SetTaskAttribute(task, QStringLiteral("n"), qint64(-5));
    // List items are joined with ";" and a ";" inside an item gets a backslash, so "x;y" and "z"
    // become x\;y;z. An empty list is written as the word emptyArray, which keeps it apart from a
    // list holding one empty string.
    SetTaskAttribute(task, QStringLiteral("l"), QVariantList{QStringLiteral("x;y"), QStringLiteral("z")});
    SetTaskAttribute(task, QStringLiteral("e"), QVariantList{});
    SetTaskAttribute(task, QStringLiteral("s"), QStringLiteral("<&>"));
    // Attributes keep the order in which they were set. Of the markup characters in the last
    // value, < and & are escaped while > stays as it is.
    EXPECT_EQ(task.XML().toStdString(), QStringLiteral("<T action=\"a\" b=\"1\" n=\"-5\" l=\"x\\;y;z\" e=\"emptyArray\" s=\"&lt;&amp;>\"/>").toStdString());
}

TEST(NServerDocs, TrustCodeMatchesIndependentDigests)
{
    // The digests are constants and not computed here, so a change in the choice or order of the
    // attributes that go into the code shows up as a mismatch.
    struct Case { QString Xml; const char* Digest; };
    const Case cases[] = {
        {QStringLiteral("<CLIENTUPDATE action=\"get_resource_description\" timeout=\"1000\"/>"), "2c660820e5df89e05b2de3e3fbf8630e"},
        // Attributes in the fixed order whatever their order in the element; others ignored.
        {QStringLiteral("<REFERENCE ref_name=\"Справочник\" x=\"1\" ID=\"42\" action=\"open\"/>"), "e212c255b39106bbf676242966bc0c12"},
        {QStringLiteral("<DOCUMENT DOCUMENTCLASS_ID=\"ACT\" DOCUMENT_ID=\"7\" action=\"save\" TRUST_CODE=\"old\"/>"), "d170a6b1a45dbc4846d5cadf98fb7b21"},
    };
    for (const Case& c : cases) {
        TXMLNode task = LoadXMLRoot(c.Xml);
        // Changes the node in place. The last case already carries TRUST_CODE="old", which must be
        // replaced and must not influence the digest.
        SetTrustCode(task);
        EXPECT_EQ(task.Attribute(QStringLiteral("TRUST_CODE")).toString(), QString::fromLatin1(c.Digest)) << c.Xml.toStdString();
    }
}

TEST(NServerDocs, ResultClassesInOrder)
{
    using C = TNServerResultClass;
    struct Case { const char* Text; C Class; };
    // The class is decided by how the text starts, with case and leading blanks taken literally:
    // "Error:" and " error:" are plain documents. Whatever matches no prefix, the empty string
    // included, is a document too.
    const Case cases[] = {
        {"job started:17", C::rcJobNotice},   {"error:<ERROR/>", C::rcServerError},
        {"exception:<ERROR/>", C::rcClientError}, {"VKT-0008 Нет прав", C::rcCodedError},
        {"<RESULT/>", C::rcDocument},         {"Error:<ERROR/>", C::rcDocument},
        {" error:<ERROR/>", C::rcDocument},   {"vkt-0008", C::rcDocument},
        {"", C::rcDocument},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClassifyResult(QString::fromUtf8(c.Text)), c.Class) << c.Text;
    EXPECT_EQ(JobNoticeID(QStringLiteral("job started:17")), 17);
    // A notice without a valid number raises an error, so a caller cannot go on with job 0 by
    // mistake.
    EXPECT_THROW(JobNoticeID(QStringLiteral("job started:x")), EConvertError);
}

TEST(NServerDocs, ClientErrorDocumentsRoundTrip)
{
    // Make builds the exception and turns it into text in one step, so each case passes its own
    // exception class to ExceptionResultText.
    struct Case { const char* Name; std::function<QString()> Make; QString Message; int Code; };
    // The code 0x80072EFD exceeds the positive int range and is read back as -2147012867. A plain
    // exception has no code and yields -1. Its message contains "]]>", which would end a CDATA
    // section early, and must still come back unchanged.
    const Case cases[] = {
        {"ENError", [] { return ExceptionResultText(ENError(QStringLiteral("Нет связи"), E_ABORT)); }, QStringLiteral("Нет связи"), E_ABORT},
        {"COM error", [] { return ExceptionResultText(EOleSysError(QStringLiteral("com"), HRESULT(0x80072EFD))); }, QStringLiteral("com"), int(0x80072EFD)},
        {"plain", [] { return ExceptionResultText(Exception(QStringLiteral("a ]]> b <x>"))); }, QStringLiteral("a ]]> b <x>"), -1},
    };
    for (const Case& c : cases) {
        const QString text = c.Make();
        EXPECT_EQ(ClassifyResult(text), TNServerResultClass::rcClientError) << c.Name;
        const TNServerErrorDoc doc = ReadErrorDocument(text);
        EXPECT_EQ(doc.Message, c.Message) << c.Name;
        EXPECT_EQ(doc.Code, c.Code) << c.Name;
    }
    // A message that already begins with a code of this form is passed on as it is, with no
    // document around it, so ClassifyResult sees a coded error.
    EXPECT_EQ(ExceptionResultText(Exception(QStringLiteral("VKT-0012 текст"))), QStringLiteral("VKT-0012 текст"));
    EXPECT_TRUE(ExceptionResultText(ENError(QStringLiteral("m"), 5)).startsWith(QStringLiteral("exception:<ERROR code=\"5\"><MESSAGE><![CDATA[m]]>")));
}

TEST(NServerDocs, ServerErrorDocument)
{
    // The blank after the prefix and the root name E must not matter. The two CDATA sections of
    // MESSAGE are joined, while PARAMS holds plain text only and therefore reads as empty.
    const TNServerErrorDoc doc = ReadErrorDocument(QStringLiteral(
        "error: <E code=\"8\"><MESSAGE><![CDATA[Ошибка]]><![CDATA[ два]]></MESSAGE><ALTERMSG><![CDATA[инфо]]></ALTERMSG>"
        "<PARAMS>plain text is not read</PARAMS><IGNORE_PARAMS><IGNORE_PARAMS CODE=\"100\" PARAM=\"p\"/>"
        "<IGNORE_PARAMS CODE=\"101\"/></IGNORE_PARAMS></E>"));
    EXPECT_EQ(doc.Message, QStringLiteral("Ошибка два"));
    EXPECT_EQ(doc.AlterMsg, QStringLiteral("инфо"));
    EXPECT_EQ(doc.Params, QString());
    EXPECT_EQ(doc.Code, 8);
    ASSERT_TRUE(doc.HasIgnoreParams);
    // The container and its items share the name IGNORE_PARAMS. Only the two inner elements count,
    // so the outer one must not turn up as an entry.
    ASSERT_EQ(doc.IgnoreParams.size(), 2);
    EXPECT_EQ(doc.IgnoreParams[0], qMakePair(QStringLiteral("100"), QStringLiteral("p")));
    EXPECT_EQ(doc.IgnoreParams[1].first, QStringLiteral("101"));

    const TNServerErrorDoc bare = ReadErrorDocument(QStringLiteral("error:<ERROR/>"));
    // A missing code attribute reads as -1. HasIgnoreParams tells a document without the element
    // from one that has it.
    EXPECT_EQ(bare.Code, -1);
    EXPECT_FALSE(bare.HasIgnoreParams);
}

TEST(NServerDocs, BatchPairingSkipsIgnoreMarkers)
{
    // The marker stands second in the batch and first in the result, so pairing by plain position
    // would be wrong. With markers left out on both sides, A, B, C meet RA, RB, RC in order.
    const TXMLNode batch = LoadXMLRoot(QStringLiteral(
        "<TASK><A action=\"1\"/><ignore_exception id=\"5\"/><B action=\"2\"/><C action=\"3\"/></TASK>"));
    const TXMLNode result = LoadXMLRoot(QStringLiteral(
        "<TASK><ignore_exception id=\"5\"/><RA completed=\"true\"/><RB completed=\"false\"><errStr><![CDATA[<ERROR code=\"3\"/>]]></errStr></RB><RC/></TASK>"));
    const auto pairs = PairBatchResults(batch, result);
    ASSERT_EQ(pairs.size(), 3);
    EXPECT_EQ(pairs[0].first.NodeName() + pairs[0].second.NodeName(), QStringLiteral("ARA"));
    EXPECT_EQ(pairs[1].first.NodeName() + pairs[1].second.NodeName(), QStringLiteral("BRB"));
    EXPECT_EQ(pairs[2].first.NodeName() + pairs[2].second.NodeName(), QStringLiteral("CRC"));
    QString error;
    // Only completed="false" means failure: RA says true and RC has no such attribute, and both
    // pass.
    EXPECT_FALSE(BatchItemFailed(pairs[0].second, error));
    ASSERT_TRUE(BatchItemFailed(pairs[1].second, error));
    // The text from errStr gets the prefix "error:" in front, which makes it a result text that
    // ReadErrorDocument can take.
    EXPECT_EQ(error, QStringLiteral("error:<ERROR code=\"3\"/>"));
    EXPECT_EQ(ReadErrorDocument(error).Code, 3);
    EXPECT_FALSE(BatchItemFailed(pairs[2].second, error));
}

TEST(NServerDocs, FetchResultReadAsText)
{
    // Joined and decoded, the RESULT content is two lines, "a;b" and "<ж;d", with the second
    // line's first value standing outside the CDATA sections. The X element at the end repeats
    // recordCount to show that a later occurrence does not replace the first.
    const QString text = QStringLiteral(
        "<FETCH recordCount=\"2\" fieldCount=\"2\" rowCount=\"2\" headerCount=\"2\" deletedCount=\"1\" dataVersion=\"12.5\" "
        "finished=\"1\"><HEADER><![CDATA[h1;h\\;2]]></HEADER><DELETED><![CDATA[77]]></DELETED>"
        "<RESULT><![CDATA[a;b\n]]>&lt;&#1078;<![CDATA[;d\n]]></RESULT><X recordCount=\"9\"/></FETCH>");
    const TNServerFetchResult r = ReadFetchResult(text);
    EXPECT_EQ(r.recordCount, 2) << "first occurrence counts";
    EXPECT_EQ(r.dataVersion, QStringLiteral("12.5"));
    EXPECT_TRUE(r.finished);
    ASSERT_EQ(r.Header.size(), 2);
    EXPECT_EQ(r.Header[1].toString(), QStringLiteral("h;2"));
    EXPECT_EQ(r.Deleted[0].toString(), QStringLiteral("77"));
    // The outer index is the field and the inner one the row, so the lines are turned round: field
    // 0 holds "a" and "<ж", field 1 holds "b" and "d".
    ASSERT_EQ(r.Result.size(), 2);
    EXPECT_EQ(r.Result[1].toList()[0].toString(), QStringLiteral("b"));
    EXPECT_EQ(r.Result[0].toList()[1].toString(), QStringLiteral("<ж")) << "character data between CDATA sections is decoded";
    EXPECT_EQ(r.Result[1].toList()[1].toString(), QStringLiteral("d"));

    QString missing = text;
    // Renaming the attribute leaves the document well formed but without a required count, and the
    // message comes from the attribute reader. A missing end tag, tried next, is reported with a
    // different text.
    missing.replace(QStringLiteral("deletedCount"), QStringLiteral("deleted"));
    try {
        ReadFetchResult(missing);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("XMLPr.ExtractVal:\rXML format error!"));
    }
    QString open = text;
    open.replace(QStringLiteral("</RESULT>"), QString());
    try {
        ReadFetchResult(open);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Invalid XML format"));
    }
}

TEST(NServerDocs, JobStatusAndMetadataDocuments)
{
    const TNServerJobStatus s = ReadJobStatus(QStringLiteral(
        "<JOB><status global_work_amount=\"10\" global_completion_status=\"4\" global_task_name=\"Загрузка\" "
        "local_work_amount=\"3\" local_completion_status=\"1\" local_task_name=\"шаг\"/></JOB>"));
    EXPECT_EQ(s.globalWorkAmount, 10);
    EXPECT_EQ(s.globalCompletionStatus, 4);
    EXPECT_EQ(s.globalTaskName, QStringLiteral("Загрузка"));
    EXPECT_EQ(s.localWorkAmount, 3);
    EXPECT_EQ(s.localCompletionStatus, 1);
    EXPECT_EQ(s.localTaskName, QStringLiteral("шаг"));
    // Four of ten units are done, so the job is not complete.
    EXPECT_FALSE(s.Completed());

    const TNServerMetadata m = ReadMetadata(QStringLiteral(
        "<M><fields><f type=\"3\" name=\"SUM\" len=\"0\" scale=\"4\"/><f type=\"0\" name=\"N\" len=\"40\" scale=\"0\"/></fields>"
        "<header/><params><p type=\"1\" name=\"D\" len=\"0\" scale=\"0\"/></params></M>"));
    // The type numbers map to TNDataType: 3 is dtCurrency and, in the parameter below, 1 is
    // dtDateTime.
    ASSERT_EQ(m.Fields.size(), 2);
    EXPECT_EQ(m.Fields[0].DataType, TNDataType::dtCurrency);
    EXPECT_EQ(m.Fields[0].Scale, 4);
    EXPECT_EQ(m.Fields[1].Name, QStringLiteral("N"));
    EXPECT_EQ(m.Fields[1].Length, 40);
    EXPECT_TRUE(m.Header.isEmpty());
    ASSERT_EQ(m.Params.size(), 1);
    EXPECT_EQ(m.Params[0].DataType, TNDataType::dtDateTime);

    // An empty header element is valid and gives an empty list, as above, but leaving the element
    // out is an error. The same holds for a job document without its status element.
    EXPECT_THROW(ReadMetadata(QStringLiteral("<M><fields/><params/></M>")), Exception);
    EXPECT_THROW(ReadJobStatus(QStringLiteral("<JOB/>")), Exception);
    try {
        ReadJobStatus(QStringLiteral("no xml at all"));
        FAIL();
    } catch (const Exception& e) {
        // The text that could not be read is appended after the two \r, so the message shows what
        // the server really sent.
        EXPECT_EQ(e.Message(), QStringLiteral("XML format error: root not found!\r\rno xml at all"));
    }
}

TEST(NServerDocs, TaskBuilders)
{
    // Midnight, so CURDATE comes out as the date alone.
    const TDateTime day = Encode(2026, 1, 15, 0, 0, 0, 0);
    struct Case { const char* Name; TXMLNode Task; QString Xml; };
    // An empty new password leaves NEW_PASSWORD out, while other empty strings are written as
    // empty attributes and a budget of 0 as "0". In the fetch task both null values and empty
    // lists become emptyArray, and the version 15000 is written as the fixed-point number 1.5.
    const Case cases[] = {
        {"check", BuildCheckSessionsCount(QStringLiteral("ivanov"), QString(), QString()),
         QStringLiteral("<SESSIONPROVIDER action=\"check_sessions_count\" LOGIN=\"ivanov\" CERTSN=\"\" CERTISSUERSN=\"\"/>")},
        {"login", BuildLogin(QStringLiteral("nobody"), QStringLiteral("ver3:D41D"), QString(), 12, day),
         QStringLiteral("<SESSIONPROVIDER action=\"login\" LOGIN=\"nobody\" PASSWORD=\"ver3:D41D\" BUDGET_ID=\"12\" CURDATE=\"2026-01-15\"/>")},
        {"login new password", BuildLogin(QStringLiteral("u"), QStringLiteral("p"), QStringLiteral("n"), 0, day),
         QStringLiteral("<SESSIONPROVIDER action=\"login\" LOGIN=\"u\" PASSWORD=\"p\" NEW_PASSWORD=\"n\" BUDGET_ID=\"0\" CURDATE=\"2026-01-15\"/>")},
        {"crtlogin", BuildCrtLogin(QStringLiteral("u"), QStringLiteral("k"), QStringLiteral("s"), QStringLiteral("sn"), QStringLiteral("isn"), QStringLiteral("c"), 3, day),
         QStringLiteral("<SESSIONPROVIDER action=\"crtlogin\" LOGIN=\"u\" KEYPHRASE=\"k\" SIGNEDPHRASE=\"s\" CERTSN=\"sn\" CERTISSUERSN=\"isn\" CERTIFICATE=\"c\" BUDGET_ID=\"3\" CURDATE=\"2026-01-15\"/>")},
        {"logout", BuildLogout(1001), QStringLiteral("<SESSIONPROVIDER action=\"logout\" SESSION_ID=\"1001\"/>")},
        {"verify", BuildVerifyCert(QStringLiteral("MII")), QStringLiteral("<PUBLIC action=\"verify_cert\" signFormat=\"0\" cert=\"MII\"/>")},
        {"fetch", BuildFetch(QStringLiteral("P"), QStringList{QStringLiteral("a")}, QVariantList{1}, QVariant(), QVariantList{}, QVariant(), 100, QVariant(), 15000, true),
         QStringLiteral("<DATASETFETCH action=\"fetch\" providerName=\"P\" paramNames=\"a\" paramValues=\"1\" fields=\"emptyArray\" indexFieldNames=\"emptyArray\" indexFieldValues=\"emptyArray\" maxRows=\"100\" headFields=\"emptyArray\" dataVersion=\"1.5\" zip_result=\"1\"/>")},
        {"client update", BuildClientUpdate(QStringLiteral("get_resource_description")), QStringLiteral("<CLIENTUPDATE action=\"get_resource_description\"/>")},
        {"finyears", BuildGetFinYears(), QStringLiteral("<PUBLIC action=\"get_finyears\"/>")},
        {"budgetlist", BuildBudgetList(QStringLiteral("2026")), QStringLiteral("<PUBLIC action=\"budgetlist\" FINYEAR=\"2026\"/>")},
        {"login params", BuildLoginParams(), QStringLiteral("<PUBLIC action=\"login_params\"/>")},
    };
    // The comparison is on the text, so the order of the attributes is checked as well as their
    // values.
    for (const Case& c : cases)
        EXPECT_EQ(c.Task.XML().toStdString(), c.Xml.toStdString()) << c.Name;
}
