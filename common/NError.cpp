// ENError and the ignore parameters of server errors.
#include "common/NError.h"

#include "common/BootLog.h"
#include "common/IntText.h"

namespace {

// Builds the system's exceptions from marked text, server replies or failed file operations, and
// carries their ignore parameters into a repeated request. A server reply is tried as XML first;
// if that fails, its text goes through the constructor that splits at the markers below. Ignore
// parameters loaded from the reply or added later stay in the error until they are written into a
// task element. The file helpers compose a headline with details, and the raising functions log
// the error before throwing it.
const QString AlterMsgMarker = QStringLiteral("<ALTERMSG>");
const QString ExInfoMarker = QStringLiteral("<EXINFO>");

} // namespace

bool TIgnoreParams::Load(const TXMLNode& AData)
{
    // Outer block and inner entries share one element name, so the search is made twice, one level
    // apart. Entries are added to those already in the list.
    const TXMLNode block = FindChildElement(AData, QStringLiteral("IGNORE_PARAMS"));
    if (!block)
        return false;
    for (TXMLNode entry = FindChildElement(block, QStringLiteral("IGNORE_PARAMS")); entry; entry = NextSameNameElement(entry))
        append(TIgnoreParam::Create(entry.Attribute(QStringLiteral("CODE")).toString(), entry.Attribute(QStringLiteral("PARAM")).toString()));
    return true;
}

TXMLNode TIgnoreParams::AssignParam(const TXMLNode& ATaskData, const QString& ACode)
{
    TXMLNode task = ATaskData;
    TXMLNode element = task.AddChild(QStringLiteral("ignore_exception"));
    element.SetAttribute(QStringLiteral("id"), ACode);
    return element;
}

TXMLNode TIgnoreParams::AssignParam(const TXMLNode& ATaskData, const QString& ACode, const QString& AParam)
{
    TXMLNode element = AssignParam(ATaskData, ACode);
    element.SetAttribute(QStringLiteral("param"), AParam);
    return element;
}

void TIgnoreParams::AssignParams(const TXMLNode& ATaskData, bool ACodeOnly, int AOwnCode) const
{
    bool written = false;
    for (const TIgnoreParam& param : *this) {
        if (param.Code.isEmpty())
            continue;
        if (ACodeOnly)
            AssignParam(ATaskData, param.Code);
        else
            AssignParam(ATaskData, param.Code, param.Param);
        written = true;
    }
    // Reached for an empty list as well as for one whose codes are all empty, so the request names
    // at least one condition. An error with code -1 writes id "-1".
    if (!written)
        AssignParam(ATaskData, QString::number(AOwnCode));
}

ENError::ENError(const QString& AMessage) : Exception(AMessage) {}

ENError::ENError(const QString& ASource, const QString& AMsg, const QString& AInfo, int ACode)
    : Exception(ASource), FCode(ACode), FMsg(AMsg), FInfo(AInfo)
{
}

ENError::ENError(const QString& AMsg, const QString& AInfo) : ENError(AMsg, AMsg, AInfo, -1) { FParams.clear(); }

ENError::ENError(const QString& AMsg, int ACode) : Exception(AMsg), FCode(ACode)
{
    // "A<ALTERMSG>B<EXINFO>C" gives Msg A, Info B and Params C; "A<EXINFO>C" gives Msg A and
    // Params C, with Info empty. The second marker is searched for only in what follows the first.
    QString rest = AMsg;
    const qsizetype alterPos = AMsg.indexOf(AlterMsgMarker);
    const bool hasAlter = alterPos >= 0;
    if (hasAlter) {
        FMsg = AMsg.left(alterPos);
        rest = AMsg.mid(alterPos + AlterMsgMarker.size());
    }
    QString text = rest;
    const qsizetype infoPos = rest.indexOf(ExInfoMarker);
    if (infoPos >= 0) {
        text = rest.left(infoPos);
        FParams = rest.mid(infoPos + ExInfoMarker.size());
    }
    if (hasAlter)
        FInfo = text;
    else
        FMsg = text;
}

ENError ENError::CreateFromServerResult(const QString& AMsg)
{
    if (const TXMLNode root = LoadXMLElement(AMsg, false)) {
        TIgnoreParams ignoreParams;
        const bool ignorable = ignoreParams.Load(root);
        int code = StrToIntDef(root.Attribute(QStringLiteral("code")).toString(), 0, TIntForm::Runtime);
        // A code attribute of 0 is treated like one that cannot be read: both become -1.
        if (code == 0)
            code = -1;
        // This constructor does not look for markers; the document's elements already supply the
        // separate texts.
        ENError error(AMsg, GetCDATAText(root, QStringLiteral("MESSAGE")), GetCDATAText(root, QStringLiteral("ALTERMSGE")), code);
        error.FParams = GetCDATAText(root, QStringLiteral("PARAMS"));
        error.FResponseData = AMsg;
        error.FIgnoreParams = std::move(ignoreParams);
        error.FIgnorable = ignorable;
        return error;
    }
    // For a reply starting "ABC-1234" this reads 1234.
    const int code = StrToIntDef(AMsg.mid(4, 4), -1, TIntForm::Runtime);
    ENError error(QStringLiteral("Произошла серверная ошибка ") + QChar(13) + AMsg, code);
    error.FResponseData = AMsg;
    // An empty list differs from no list: AssignIgnoreParams then writes this error's own code,
    // where without a list it would write nothing.
    error.FIgnoreParams = TIgnoreParams();
    return error;
}

void ENError::AddIgnoreParam(const QString& ACode, const QString& AParam)
{
    // The list is created on first use. Adding a parameter leaves Ignorable() as it was.
    if (!FIgnoreParams)
        FIgnoreParams = TIgnoreParams();
    FIgnoreParams->append(TIgnoreParam::Create(ACode, AParam));
}

void ENError::AssignIgnoreParams(const TXMLNode& ATaskData, bool ACodeOnly) const
{
    if (FIgnoreParams)
        FIgnoreParams->AssignParams(ATaskData, ACodeOnly, FCode);
}

QString GetErrorText(const std::exception& AError)
{
    // ENError is itself an Exception, so it must be tested first; otherwise the user would get
    // Message() with its markers or the raw reply.
    if (const auto* e = dynamic_cast<const ENError*>(&AError))
        return e->Msg();
    if (const auto* e = dynamic_cast<const Exception*>(&AError))
        return e->Message();
    return QString::fromUtf8(AError.what());
}

void RaiseLogged(const QString& AText)
{
    ENError error(AText, -1);
    LogError(error);
    throw error;
}

QString FileErrorText(const QString& AHeadline, const QString& AReason, const QString& APath)
{
    QString details;
    if (!AReason.isEmpty())
        details = QStringLiteral("Причина: ") + AReason;
    const QString path = Platform::ToNativePath(APath);
    // The comparison uses the native form of the path, the same form that would be printed.
    // Headline "H", reason "R" and file "/a/b" give "H", a blank line, "Причина: R" and "Файл:
    // /a/b".
    if (!path.isEmpty() && !AHeadline.endsWith(path)) {
        if (!details.isEmpty())
            details += u'\r';
        details += QStringLiteral("Файл: ") + path;
    }
    return details.isEmpty() ? AHeadline : AHeadline + QStringLiteral("\r\r") + details;
}

QString FileErrorText(const QString& AHeadline, int AError, const QString& APath)
{
    return FileErrorText(AHeadline, AError != 0 ? SysErrorReason(AError) : QString(), APath);
}

QString FileErrorText(const QString& AHeadline, const Platform::TFileFailure& AFailure)
{
    return FileErrorText(AHeadline, AFailure.Error, AFailure.Path);
}

QString FileErrorText(const QString& AHeadline, const std::exception& AError)
{
    // Only an EOSError supplies an error number and a file; other exceptions pass an empty path,
    // so no file line is added.
    if (const auto* e = dynamic_cast<const EOSError*>(&AError))
        return FileErrorText(AHeadline, e->ErrorCode(), e->FileName());
    return FileErrorText(AHeadline, GetErrorText(AError), QString());
}

void RaiseFileError(const QString& AHeadline, const Platform::TFileFailure& AFailure)
{
    RaiseLogged(FileErrorText(AHeadline, AFailure));
}
