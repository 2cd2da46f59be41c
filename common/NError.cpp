// ENError and the ignore parameters of server errors.
#include "common/NError.h"

#include <cstring>

namespace {

const QString AlterMsgMarker = QStringLiteral("<ALTERMSG>");
const QString ExInfoMarker = QStringLiteral("<EXINFO>");

QString FromUtf8(const char* AText) { return QString::fromUtf8(AText); }
QByteArray ToUtf8(const QString& AText) { return AText.toUtf8(); }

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

// A document that holds exactly one element at top level and no text beside it (parsed as a
// fragment so that such text shows as nodes).
bool LoadWellFormed(pugi::xml_document& ADoc, const QString& AText)
{
    const QByteArray data = ToUtf8(AText);
    const pugi::xml_parse_result result =
        ADoc.load_buffer(data.constData(), size_t(data.size()), pugi::parse_default | pugi::parse_declaration | pugi::parse_doctype | pugi::parse_fragment,
                         pugi::encoding_utf8);
    if (!result)
        return false;
    int elements = 0;
    for (const pugi::xml_node child : ADoc.children()) {
        if (child.type() == pugi::node_element)
            ++elements;
        else if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
            return false;
    }
    return elements == 1;
}

// The CDATA sections of the first descendant named AName, joined; plain text is not read.
QString CDataOfFirst(const pugi::xml_node& ARoot, const char* AName)
{
    const pugi::xml_node node = ARoot.find_node(
        [AName](const pugi::xml_node& ANode) { return ANode.type() == pugi::node_element && std::strcmp(ANode.name(), AName) == 0; });
    QString text;
    for (const pugi::xml_node child : node.children())
        if (child.type() == pugi::node_cdata)
            text += FromUtf8(child.value());
    return text;
}

} // namespace

bool TIgnoreParams::Load(const pugi::xml_node& AData)
{
    const pugi::xml_node block = AData.child("IGNORE_PARAMS");
    if (!block)
        return false;
    for (pugi::xml_node entry = block.child("IGNORE_PARAMS"); entry; entry = entry.next_sibling("IGNORE_PARAMS"))
        append(TIgnoreParam::Create(FromUtf8(entry.attribute("CODE").value()), FromUtf8(entry.attribute("PARAM").value())));
    return true;
}

pugi::xml_node TIgnoreParams::AssignParam(pugi::xml_node ATaskData, const QString& ACode)
{
    pugi::xml_node element = ATaskData.append_child("ignore_exception");
    if (!element)
        throw EOleSysError(QStringLiteral("Cannot append an ignore_exception element"), HRESULT(0x80004005));
    element.append_attribute("id").set_value(ToUtf8(ACode).constData());
    return element;
}

pugi::xml_node TIgnoreParams::AssignParam(pugi::xml_node ATaskData, const QString& ACode, const QString& AParam)
{
    pugi::xml_node element = AssignParam(ATaskData, ACode);
    element.append_attribute("param").set_value(ToUtf8(AParam).constData());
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
    pugi::xml_document doc;
    if (LoadWellFormed(doc, AMsg)) {
        const pugi::xml_node root = doc.document_element();
        TIgnoreParams ignoreParams;
        const bool ignorable = ignoreParams.Load(root);
        int code = StrToIntDef(FromUtf8(root.attribute("code").value()), 0);
        if (code == 0)
            code = -1;
        ENError error(AMsg, CDataOfFirst(root, "MESSAGE"), CDataOfFirst(root, "ALTERMSGE"), code);
        error.FParams = CDataOfFirst(root, "PARAMS");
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

void ENError::AssignIgnoreParams(pugi::xml_node ATaskData, bool ACodeOnly) const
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
