// Task and result documents of the application server protocol.
#include "server/documents/NServerDocs.h"

#include "common/IntText.h"
#include "common/NError.h"
#include "common/XMLPr.h"
#include "server/compression/CompressionUtils.h"
#include "platform/FormatSettings.h"

#include <QCryptographicHash>
#include <cmath>

QString BoolToTaskStr(bool AValue)
{
    return AValue ? QStringLiteral("1") : QStringLiteral("0");
}

QString IntToTaskStr(qint64 AValue)
{
    return QString::number(AValue);
}

// A TDateTime counts days from 1899-12-30 with the time as the fraction: 2.0 gives "1900-01-01",
// 2.5 gives "1900-01-01T12:00:00.000", 0.25 gives "T06:00:00.000" and 0 gives an empty text.
QString DateTimeToTaskStr(TDateTime AValue)
{
    const double datePart = std::trunc(AValue);
    const double timePart = std::fabs(AValue - datePart);
    const QDateTime value = Platform::DateTimeToQt(AValue);
    QString text;
    if (datePart > 0)
        text = value.date().toString(QStringLiteral("yyyy-MM-dd"));
    // The time part counts when it comes to at least one millisecond.
    if (timePart > 0 && value.time().msecsSinceStartOfDay() > 0)
        text += QLatin1Char('T') + value.time().toString(QStringLiteral("HH:mm:ss.zzz"));
    return text;
}

// AScaled is a fixed-point number with four decimals: 12500 becomes "1.25" and 10000 becomes "1"
// when the decimal separator is a point.
QString CurrencyToTaskStr(qint64 AScaled)
{
    const bool negative = AScaled < 0;
    // Negating the lowest qint64 would overflow. Adding 1 first gives a value that can be negated,
    // and the 1 is returned in unsigned arithmetic, which has room for 2^63.
    const quint64 magnitude = negative ? quint64(-(AScaled + 1)) + 1 : quint64(AScaled);
    QString text = QString::number(magnitude / CurrencyScale);
    // Padding to four digits keeps the place of each digit: a remainder of 500 is "0500" and ends
    // as "05". Unpadded it would end as "5", ten times as much.
    QString fraction = QStringLiteral("%1").arg(magnitude % CurrencyScale, 4, 10, QLatin1Char('0'));
    while (fraction.endsWith(QLatin1Char('0')))
        fraction.chop(1);
    // The separator comes from the format settings, so it may be a comma; TaskStrToCurrency reads
    // both forms.
    if (!fraction.isEmpty())
        text += Platform::FormatSettings().DecimalSeparator + fraction;
    return negative ? QLatin1Char('-') + text : text;
}

// Reverse of CurrencyToTaskStr. "-1.5" is split into whole 1 and fraction "5", padded to 5000, and
// gives -15000. Text that does not fit the form raises EConvertError with the original text.
qint64 TaskStrToCurrency(const QString& AText)
{
    QString text = AText.trimmed();
    bool negative = false;
    // The sign is taken off here and applied at the end; the whole part of "-0.5" is 0 and could
    // not carry it.
    if (text.startsWith(QLatin1Char('-'))) {
        negative = true;
        text.remove(0, 1);
    }
    // A comma counts as the separator only when there is no point. Digit grouping is not
    // supported: "1,234.5" has the whole part "1,234", which is refused.
    qsizetype sep = text.indexOf(QLatin1Char('.'));
    if (sep < 0)
        sep = text.indexOf(QLatin1Char(','));
    const QString whole = sep < 0 ? text : text.left(sep);
    QString fraction = sep < 0 ? QString() : text.mid(sep + 1);
    bool okWhole = false, okFraction = true;
    const qint64 w = whole.toLongLong(&okWhole);
    // A fifth decimal is refused, not rounded. The whole part needs at least one digit, so ".5" is
    // refused while "5." is read as 5; a second sign, as in "--1", is refused too.
    if (fraction.size() > 4 || !okWhole || whole.contains(QLatin1Char('+')) || whole.contains(QLatin1Char('-')))
        throw EConvertError(QStringLiteral("'%1' is not a valid currency value").arg(AText));
    qint64 f = 0;
    // Right padding turns the digits into ten-thousandths: "05" becomes "0500", that is 500.
    if (!fraction.isEmpty())
        f = fraction.leftJustified(4, QLatin1Char('0')).toLongLong(&okFraction);
    // The number parser alone would let a sign through, as in "1.+5", so each character must be a
    // digit.
    for (QChar c : fraction)
        okFraction = okFraction && c >= u'0' && c <= u'9';
    // A value beyond the fixed-point range is refused rather than wrapped.
    qint64 value = 0;
    if (!okFraction || __builtin_mul_overflow(w, CurrencyScale, &value) || __builtin_add_overflow(value, f, &value))
        throw EConvertError(QStringLiteral("'%1' is not a valid currency value").arg(AText));
    return negative ? -value : value;
}

// Starts a task document whose root element is AName. An empty AAction leaves the attribute out
// instead of writing it empty.
TXMLNode CreateTask(const QString& AName, const QString& AAction)
{
    TXMLNode task = CreateXMLRoot(AName);
    if (!AAction.isEmpty())
        task.SetAttribute(QStringLiteral("action"), AAction);
    return task;
}

// The form of the text follows the type stored in the variant, not its content: a Bool true gives
// "1", but the string "true" stays "true". Types not listed use the variant's own text.
void SetTaskAttribute(const TXMLNode& ATask, const QString& AName, const QVariant& AValue)
{
    QString text;
    switch (AValue.typeId()) {
    case QMetaType::Bool:
        text = BoolToTaskStr(AValue.toBool());
        break;
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::Short:
        text = IntToTaskStr(AValue.toLongLong());
        break;
    case QMetaType::QDateTime:
        // Goes through TDateTime so that dates have the same form as those the Build functions
        // write, with the time left out at midnight.
        text = DateTimeToTaskStr(Platform::DateTimeFromQt(AValue.toDateTime()));
        break;
    case QMetaType::QVariantList:
    // Both list types share the array text form that BuildFetch uses for its parameters.
    case QMetaType::QStringList:
        text = VarArrayToStr(AValue);
        break;
    default:
        text = AValue.toString();
    }
    // The parameter is const, so the attribute is set through a copy of the handle, which refers
    // to the same node.
    TXMLNode(ATask).SetAttribute(AName, text);
}

// The MD5, in hex, of the node name followed by six attribute values in this fixed order with
// nothing between them. A task T with action "a" and ID "5", the others empty, hashes "Ta5".
// Changing the order or a name changes the code of the task.
QString ComputeTrustCode(const TXMLNode& ATask)
{
    QString source = ATask.NodeName();
    for (const char* name : {"action", "ID", "VERSION", "DOCUMENT_ID", "DOCUMENTCLASS_ID", "ref_name"})
        source += ATask.Attribute(QString::fromLatin1(name)).toString();
    return QString::fromLatin1(QCryptographicHash::hash(source.toUtf8(), QCryptographicHash::Md5).toHex());
}

// Call it after the last change to the node's hashed attributes, or the stored code no longer
// matches them. TRUST_CODE is not hashed itself, so setting it again is harmless.
void SetTrustCode(const TXMLNode& ATask)
{
    TXMLNode(ATask).SetAttribute(QStringLiteral("TRUST_CODE"), ComputeTrustCode(ATask));
}

// Looks at the very start of the text only and minds letter case. A text with none of these
// prefixes, an empty one included, counts as a document.
TNServerResultClass ClassifyResult(const QString& AResult)
{
    if (AResult.startsWith(QLatin1String("job started:")))
        return TNServerResultClass::rcJobNotice;
    if (AResult.startsWith(QLatin1String("error:")))
        return TNServerResultClass::rcServerError;
    if (AResult.startsWith(QLatin1String("exception:")))
        return TNServerResultClass::rcClientError;
    if (AResult.startsWith(QLatin1String("VKT-")))
        return TNServerResultClass::rcCodedError;
    return TNServerResultClass::rcDocument;
}

// Only for a text that ClassifyResult calls rcJobNotice: 12 is the length of "job started:", and
// the prefix is not checked again. "job started: 42" gives 42.
int JobNoticeID(const QString& AResult)
{
    return StrToInt(AResult.mid(12).trimmed(), TIntForm::Trimmed);
}

QString WriteErrorDocument(const QString& AMessage, const QVariant& ACode)
{
    TXMLNode root = CreateXMLRoot(QStringLiteral("ERROR"));
    // An invalid variant means that there is no code and leaves the attribute out;
    // ReadErrorDocument reports such a document as code -1.
    if (ACode.isValid())
        root.SetAttribute(QStringLiteral("code"), ACode.toString());
    SetChildCDATA(root, QStringLiteral("MESSAGE"), AMessage);
    return root.XML();
}

// Turns an exception into result text that ClassifyResult recognises, so a local failure can
// travel the same way as a server answer: rcClientError in general, rcCodedError for a message
// that starts with "VKT-".
QString ExceptionResultText(const std::exception& AError)
{
    const auto* ours = dynamic_cast<const Exception*>(&AError);
    const QString message = ours ? ours->Message() : QString::fromUtf8(AError.what());
    // Such a message already carries its own prefix. Wrapped in a document it would start with
    // "exception:" and lose its class.
    if (message.startsWith(QLatin1String("VKT-")))
        return message;
    QVariant code;
    if (const auto* e = dynamic_cast<const ENError*>(&AError))
        code = e->Code();
    else if (const auto* c = dynamic_cast<const EOleSysError*>(&AError))
        code = int(c->ErrorCode());
    return QStringLiteral("exception:") + WriteErrorDocument(message, code);
}

// Accepts the document with or without its prefix, so it reads both server answers and the
// "exception:" text of ExceptionResultText. A coded "VKT-" text is no XML and does not belong
// here.
TNServerErrorDoc ReadErrorDocument(const QString& AText)
{
    QString text = AText;
    for (const char* prefix : {"error:", "exception:"}) {
        if (text.startsWith(QLatin1String(prefix))) {
            // At most one prefix is removed, and the trim drops white space between it and the
            // XML.
            text = text.mid(qsizetype(qstrlen(prefix))).trimmed();
            break;
        }
    }
    const TXMLNode root = LoadXMLRoot(text);
    TNServerErrorDoc doc;
    doc.Message = GetChildCDATA(root, QStringLiteral("MESSAGE")).toString();
    doc.AlterMsg = GetChildCDATA(root, QStringLiteral("ALTERMSG")).toString();
    doc.Params = GetChildCDATA(root, QStringLiteral("PARAMS")).toString();
    // -1 stands for a code that is absent or not a number, so a real code of -1 cannot be told
    // from none.
    doc.Code = StrToIntDef(root.Attribute(QStringLiteral("code")).toString(), -1, TIntForm::Trimmed);
    TXMLNode ignore;
    // The container and its entries have the same element name; children with another name are
    // skipped. HasIgnoreParams records that the container was there, even when it yields no entry.
    if (FindChildNode(root, QStringLiteral("IGNORE_PARAMS"), ignore)) {
        doc.HasIgnoreParams = true;
        for (const TXMLNode& item : ChildElements(ignore))
            if (item.NodeName() == QLatin1String("IGNORE_PARAMS"))
                doc.IgnoreParams.append({item.Attribute(QStringLiteral("CODE")).toString(),
                                         item.Attribute(QStringLiteral("PARAM")).toString()});
    }
    return doc;
}

namespace {

// Lists the child elements that take part in pairing. ignore_exception is left out because an
// extra element would shift the positions after it. A null parent gives an empty list.
QList<TXMLNode> SubElements(const TXMLNode& AParent)
{
    QList<TXMLNode> result;
    if (AParent.IsNull())
        return result;
    for (const TXMLNode& child : ChildElements(AParent))
        if (child.NodeName() != QLatin1String("ignore_exception"))
            result.append(child);
    return result;
}

} // namespace

// Matches tasks and results by position alone, so their order must be kept. The shorter side is
// filled with null nodes: three tasks and two results give a third pair with a null result.
QList<QPair<TXMLNode, TXMLNode>> PairBatchResults(const TXMLNode& ABatch, const TXMLNode& AResultRoot)
{
    const QList<TXMLNode> tasks = SubElements(ABatch);
    const QList<TXMLNode> results = SubElements(AResultRoot);
    QList<QPair<TXMLNode, TXMLNode>> pairs;
    for (qsizetype i = 0; i < std::max(tasks.size(), results.size()); ++i)
        pairs.append({i < tasks.size() ? tasks[i] : TXMLNode(), i < results.size() ? results[i] : TXMLNode()});
    return pairs;
}

bool BatchItemFailed(const TXMLNode& AResultChild, QString& AErrorText)
{
    // Only the exact value "false" is a failure. A null node, as PairBatchResults adds for a
    // missing result, is not one, and AErrorText is then left untouched.
    if (AResultChild.IsNull() || AResultChild.Attribute(QStringLiteral("completed")).toString() != QLatin1String("false"))
        return false;
    // The prefix lets ClassifyResult treat the text of one item like a failed answer of the
    // server.
    AErrorText = QStringLiteral("error:") + GetChildCDATA(AResultChild, QStringLiteral("errStr")).toString();
    return true;
}

// Searches the text for attributes and sections instead of building an XML tree. Counts come
// first, since they give the sizes with which the sections are split.
TNServerFetchResult ReadFetchResult(const QString& AText)
{
    // Gives the opening mark of an attribute, such as rowCount=", and the value runs to the next
    // quote.
    auto attr = [&](const char* AName) { return QLatin1String(AName) + QStringLiteral("=\""); };
    const QString quote = QStringLiteral("\"");
    TNServerFetchResult r;
    r.recordCount = ExtractValInt(AText, attr("recordCount"), quote);
    r.fieldCount = ExtractValInt(AText, attr("fieldCount"), quote);
    r.rowCount = ExtractValInt(AText, attr("rowCount"), quote);
    r.headerCount = ExtractValInt(AText, attr("headerCount"), quote);
    r.deletedCount = ExtractValInt(AText, attr("deletedCount"), quote);
    r.dataVersion = ExtractVal(AText, attr("dataVersion"), quote);
    r.finished = ExtractVal(AText, attr("finished"), quote) == QLatin1String("1");
    // The counts size the arrays: a negative one, or one that the answer cannot hold (a grid row
    // needs a separator per cell), is a malformed answer, never an allocation.
    const qint64 room = qint64(AText.size()) + 1;
    auto checkCount = [](const char* AName, qint64 AValue, qint64 ALimit) {
        if (AValue < 0 || AValue > ALimit)
            throw Exception(QStringLiteral("XML format error: invalid %1 \"%2\"").arg(QLatin1String(AName)).arg(AValue));
    };
    // recordCount is not checked with the others, as it sizes no array here.
    checkCount("fieldCount", r.fieldCount, room);
    checkCount("rowCount", r.rowCount, room);
    checkCount("headerCount", r.headerCount, room);
    checkCount("deletedCount", r.deletedCount, room);
    // Each count can pass alone while the grid is far too large: in a text of 999 characters room
    // is 1000, so 1000 fields and 3 rows pass above, but 3000 cells exceed the limit of 2000. The
    // product is taken in 64 bits, where two ints cannot overflow.
    if (qint64(r.fieldCount) * r.rowCount > 2 * room)
        throw Exception(QStringLiteral("XML format error: invalid fieldCount \"%1\" for rowCount \"%2\"")
                            .arg(r.fieldCount)
                            .arg(r.rowCount));
    QString section;
    // A missing section is read as empty text, still with the announced counts.
    r.Result = StrToVarGrid(GetTagValue(AText, QStringLiteral("RESULT"), section) ? section : QString(), r.fieldCount, r.rowCount);
    section.clear();
    r.Header = StrToVarList(GetTagValue(AText, QStringLiteral("HEADER"), section) ? section : QString(), r.headerCount);
    section.clear();
    r.Deleted = StrToVarList(GetTagValue(AText, QStringLiteral("DELETED"), section) ? section : QString(), r.deletedCount);
    return r;
}

namespace {

// Gives no default for a bad number, unlike the error code in ReadErrorDocument.
int IntAttr(const TXMLNode& ANode, const char* AName)
{
    return StrToInt(GetAttribute(ANode, QString::fromLatin1(AName)).toString(), TIntForm::Trimmed);
}

// Each child element gives one definition, whatever its element name, in document order.
QVector<TNServerFieldDef> FieldDefs(const TXMLNode& AParent)
{
    QVector<TNServerFieldDef> defs;
    for (const TXMLNode& item : ChildElements(AParent)) {
        TNServerFieldDef def;
        // The number is cast straight to the enumeration, so the values of TNDataType must stay
        // equal to the protocol's type numbers.
        def.DataType = TNDataType(IntAttr(item, "type"));
        def.Name = GetAttribute(item, QStringLiteral("name")).toString();
        def.Length = IntAttr(item, "len");
        def.Scale = IntAttr(item, "scale");
        defs.append(def);
    }
    return defs;
}

} // namespace

// The figures are attributes of the status element below the root, not of the root: one set for
// the whole job and one for its current part.
TNServerJobStatus ReadJobStatus(const QString& AText)
{
    const TXMLNode status = GetChildNode(LoadXMLRoot(AText), QStringLiteral("status"));
    TNServerJobStatus s;
    s.globalWorkAmount = IntAttr(status, "global_work_amount");
    s.globalCompletionStatus = IntAttr(status, "global_completion_status");
    s.globalTaskName = GetAttribute(status, QStringLiteral("global_task_name")).toString();
    s.localWorkAmount = IntAttr(status, "local_work_amount");
    s.localCompletionStatus = IntAttr(status, "local_completion_status");
    s.localTaskName = GetAttribute(status, QStringLiteral("local_task_name")).toString();
    return s;
}

// The three sections have the same item layout, so one reader serves them all.
TNServerMetadata ReadMetadata(const QString& AText)
{
    const TXMLNode root = LoadXMLRoot(AText);
    TNServerMetadata m;
    m.Fields = FieldDefs(GetChildNode(root, QStringLiteral("fields")));
    m.Header = FieldDefs(GetChildNode(root, QStringLiteral("header")));
    m.Params = FieldDefs(GetChildNode(root, QStringLiteral("params")));
    return m;
}

TXMLNode BuildCheckSessionsCount(const QString& ALogin, const QString& ACertSN, const QString& ACertIssuerSN)
{
    TXMLNode task = CreateTask(QStringLiteral("SESSIONPROVIDER"), QStringLiteral("check_sessions_count"));
    task.SetAttribute(QStringLiteral("LOGIN"), ALogin);
    task.SetAttribute(QStringLiteral("CERTSN"), ACertSN);
    task.SetAttribute(QStringLiteral("CERTISSUERSN"), ACertIssuerSN);
    return task;
}

TXMLNode BuildLogin(const QString& ALogin, const QString& APassword, const QString& ANewPassword, qint64 ABudgetID,
                    TDateTime ACurDate)
{
    TXMLNode task = CreateTask(QStringLiteral("SESSIONPROVIDER"), QStringLiteral("login"));
    task.SetAttribute(QStringLiteral("LOGIN"), ALogin);
    task.SetAttribute(QStringLiteral("PASSWORD"), APassword);
    // Present only when the password is to be changed; the other attributes are written even when
    // empty.
    if (!ANewPassword.isEmpty())
        task.SetAttribute(QStringLiteral("NEW_PASSWORD"), ANewPassword);
    task.SetAttribute(QStringLiteral("BUDGET_ID"), IntToTaskStr(ABudgetID));
    task.SetAttribute(QStringLiteral("CURDATE"), DateTimeToTaskStr(ACurDate));
    return task;
}

// Log-in by certificate: the key phrase and its signed form take the place of the password, and
// the certificate goes along with its two serial numbers. Budget and date are written as in
// BuildLogin.
TXMLNode BuildCrtLogin(const QString& ALogin, const QString& AKeyPhrase, const QString& ASignedPhrase,
                       const QString& ACertSN, const QString& ACertIssuerSN, const QString& ACertificate,
                       qint64 ABudgetID, TDateTime ACurDate)
{
    TXMLNode task = CreateTask(QStringLiteral("SESSIONPROVIDER"), QStringLiteral("crtlogin"));
    task.SetAttribute(QStringLiteral("LOGIN"), ALogin);
    task.SetAttribute(QStringLiteral("KEYPHRASE"), AKeyPhrase);
    task.SetAttribute(QStringLiteral("SIGNEDPHRASE"), ASignedPhrase);
    task.SetAttribute(QStringLiteral("CERTSN"), ACertSN);
    task.SetAttribute(QStringLiteral("CERTISSUERSN"), ACertIssuerSN);
    task.SetAttribute(QStringLiteral("CERTIFICATE"), ACertificate);
    task.SetAttribute(QStringLiteral("BUDGET_ID"), IntToTaskStr(ABudgetID));
    task.SetAttribute(QStringLiteral("CURDATE"), DateTimeToTaskStr(ACurDate));
    return task;
}

TXMLNode BuildLogout(qint64 ASessionID)
{
    TXMLNode task = CreateTask(QStringLiteral("SESSIONPROVIDER"), QStringLiteral("logout"));
    task.SetAttribute(QStringLiteral("SESSION_ID"), IntToTaskStr(ASessionID));
    return task;
}

TXMLNode BuildVerifyCert(const QString& ACert)
{
    TXMLNode task = CreateTask(QStringLiteral("PUBLIC"), QStringLiteral("verify_cert"));
    task.SetAttribute(QStringLiteral("signFormat"), QStringLiteral("0"));
    task.SetAttribute(QStringLiteral("cert"), ACert);
    return task;
}

// The arrays are flattened to text by VarArrayToStr. Names and values travel in separate
// attributes, so paramNames must match paramValues entry by entry, and indexFieldNames must match
// indexFieldValues.
TXMLNode BuildFetch(const QString& AProviderName, const QVariant& AParamNames, const QVariant& AParamValues,
                    const QVariant& AFields, const QVariant& AIndexFieldNames, const QVariant& AIndexFieldValues,
                    int AMaxRows, const QVariant& AHeadFields, qint64 ADataVersion, bool AZipResult)
{
    TXMLNode task = CreateTask(QStringLiteral("DATASETFETCH"), QStringLiteral("fetch"));
    task.SetAttribute(QStringLiteral("providerName"), AProviderName);
    task.SetAttribute(QStringLiteral("paramNames"), VarArrayToStr(AParamNames));
    task.SetAttribute(QStringLiteral("paramValues"), VarArrayToStr(AParamValues));
    task.SetAttribute(QStringLiteral("fields"), VarArrayToStr(AFields));
    task.SetAttribute(QStringLiteral("indexFieldNames"), VarArrayToStr(AIndexFieldNames));
    task.SetAttribute(QStringLiteral("indexFieldValues"), VarArrayToStr(AIndexFieldValues));
    task.SetAttribute(QStringLiteral("maxRows"), IntToTaskStr(AMaxRows));
    task.SetAttribute(QStringLiteral("headFields"), VarArrayToStr(AHeadFields));
    // ADataVersion is a scaled number with four decimals, not a plain integer: 12500 is sent as
    // 1.25. Writing it with IntToTaskStr would send a different version.
    task.SetAttribute(QStringLiteral("dataVersion"), CurrencyToTaskStr(ADataVersion));
    task.SetAttribute(QStringLiteral("zip_result"), BoolToTaskStr(AZipResult));
    return task;
}

// The caller chooses the action and adds the attributes it needs to the returned node.
TXMLNode BuildClientUpdate(const QString& AAction)
{
    return CreateTask(QStringLiteral("CLIENTUPDATE"), AAction);
}

TXMLNode BuildGetFinYears()
{
    return CreateTask(QStringLiteral("PUBLIC"), QStringLiteral("get_finyears"));
}

// The year is passed on as text, without a check that it is a number.
TXMLNode BuildBudgetList(const QString& AFinYear)
{
    TXMLNode task = CreateTask(QStringLiteral("PUBLIC"), QStringLiteral("budgetlist"));
    task.SetAttribute(QStringLiteral("FINYEAR"), AFinYear);
    return task;
}

// Like BuildGetFinYears, the action is the whole request: the function takes no input and sets no
// further attribute.
TXMLNode BuildLoginParams()
{
    return CreateTask(QStringLiteral("PUBLIC"), QStringLiteral("login_params"));
}
