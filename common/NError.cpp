// ENError and the ignore parameters of server errors.
#include "common/NError.h"

namespace {

const QString AlterMsgMarker = QStringLiteral("<ALTERMSG>");
const QString ExInfoMarker = QStringLiteral("<EXINFO>");

// The decimal integer of a text, or ADefault when it is not one; blanks may lead, not follow.
int StrToIntDef(const QString& AText, int ADefault)
{
    qsizetype start = 0;
    while (start < AText.size() && AText.at(start).isSpace())
        ++start;
    const QString digits = AText.mid(start);
    if (digits.isEmpty() || digits.back().isSpace())
        return ADefault;
    bool ok = false;
    const int value = digits.toInt(&ok, 10);
    return ok ? value : ADefault;
}

} // namespace

bool TIgnoreParams::Load(const TXMLNode& AData)
{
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

ENError::ENError(const QString& AMessage) : Exception(AMessage) {}

ENError::ENError(const QString& ASource, const QString& AMsg, const QString& AInfo, int ACode)
    : Exception(ASource), FCode(ACode), FMsg(AMsg), FInfo(AInfo)
{
}

ENError::ENError(const QString& AMsg, const QString& AInfo) : ENError(AMsg, AMsg, AInfo, -1) { FParams.clear(); }

ENError::ENError(const QString& AMsg, int ACode) : Exception(AMsg), FCode(ACode)
{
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
        int code = StrToIntDef(root.Attribute(QStringLiteral("code")).toString(), 0);
        if (code == 0)
            code = -1;
        ENError error(AMsg, GetCDATAText(root, QStringLiteral("MESSAGE")), GetCDATAText(root, QStringLiteral("ALTERMSGE")), code);
        error.FParams = GetCDATAText(root, QStringLiteral("PARAMS"));
        error.FResponseData = AMsg;
        error.FIgnoreParams = std::move(ignoreParams);
        error.FIgnorable = ignorable;
        return error;
    }
    const int code = StrToIntDef(AMsg.mid(4, 4), -1);
    ENError error(QStringLiteral("Произошла серверная ошибка ") + QChar(13) + AMsg, code);
    error.FResponseData = AMsg;
    error.FIgnoreParams = TIgnoreParams();
    return error;
}

void ENError::AddIgnoreParam(const QString& ACode, const QString& AParam)
{
    if (!FIgnoreParams)
        FIgnoreParams = TIgnoreParams();
    FIgnoreParams->append(TIgnoreParam::Create(ACode, AParam));
}

void ENError::AssignIgnoreParams(const TXMLNode& ATaskData, bool ACodeOnly) const
{
    if (!FIgnoreParams)
        return;
    bool written = false;
    for (const TIgnoreParam& param : *FIgnoreParams) {
        if (param.Code.isEmpty())
            continue;
        if (ACodeOnly)
            TIgnoreParams::AssignParam(ATaskData, param.Code);
        else
            TIgnoreParams::AssignParam(ATaskData, param.Code, param.Param);
        written = true;
    }
    if (!written)
        TIgnoreParams::AssignParam(ATaskData, QString::number(FCode));
}
