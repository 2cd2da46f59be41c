// XML helpers at the node level and at the text level.
#include "common/XMLPr.h"

#include "common/IntText.h"
// Reads and edits XML in two independent ways: through TXMLNode trees, and by searching reply text
// without parsing it. On the node side, lookups by child name go through FindChildNode, which
// walks ChildElements and so sees element children only. The attribute getters rest on
// TryGetAttribute in the same way, and the raising variants wrap the Try variants. On the text
// side, ExtractVal and ExtractValInt build on TryExtractVal, while GetTagValue scans CDATA
// sections and references itself and calls DecodeXMLReference.
TXMLChildNodeEnumerator TXMLChildNodeEnumeration::GetEnumerator() const { return TXMLChildNodeEnumerator(*this); }

// Makes the first step here because operator* returns the current node and a new enumerator has
// none yet. Code that uses GetEnumerator must call MoveNext itself before reading Current.
TXMLChildNodeEnumerator TXMLChildNodeEnumeration::begin() const
{
    TXMLChildNodeEnumerator e(*this);
    e.MoveNext();
    return e;
}

// Only a placeholder for range-for: operator!= ignores its argument and tests the left side's
// current node.
TXMLChildNodeEnumerator TXMLChildNodeEnumeration::end() const { return TXMLChildNodeEnumerator(); }

TXMLChildNodeEnumerator::TXMLChildNodeEnumerator(const TXMLChildNodeEnumeration& AEnumeration) : FEnumeration(AEnumeration) {}

bool TXMLChildNodeEnumerator::MoveNext()
{
    // Once exhausted, the enumerator stays exhausted, so further calls keep returning false with a
    // null current node.
    if (!FCanModeNext)
        return false;
    // The child list is fetched once, on the first step, so nodes added to the parent during the
    // walk are not visited. A null node leaves the list empty and the walk ends at once.
    if (FIndex < 0 && !FEnumeration.FNode.IsNull())
        FChildNodes = FEnumeration.FNode.ChildNodes();
    while (++FIndex < FChildNodes.size()) {
        if (FChildNodes[FIndex].NodeType() == TXMLNode::ntElement) {
            FCurrentNode = FChildNodes[FIndex];
            return true;
        }
    }
    FCanModeNext = false;
    FCurrentNode = TXMLNode();
    return false;
}

TXMLChildNodeEnumeration ChildElements(const TXMLNode& ANode) { return TXMLChildNodeEnumeration{ANode}; }

// The temporary document node goes away here, but the returned root shares ownership of the
// document and keeps it alive.
TXMLNode CreateXMLRoot(const QString& AName) { return NewXMLDocument().AddChild(AName); }

TXMLNode LoadXMLRoot(const QString& AText)
{
    const TXMLNode doc = ParseXMLDocument(AText);
    // Declarations, comments and a doctype may come before the root, so the first child cannot
    // simply be taken.
    for (const TXMLNode& n : doc.ChildNodes())
        if (n.NodeType() == TXMLNode::ntElement)
            return n;
    // ParseXMLDocument accepts text without an element, so that case is caught here. The message
    // quotes at most the first 100 characters of the text.
    throw Exception(QStringLiteral("XML format error: root not found!\r\r") + AText.left(100));
}

bool FindChildNode(const TXMLNode& ANode, const QString& AName, TXMLNode& AChild)
{
    if (!ANode.IsNull()) {
        for (const TXMLNode& n : ChildElements(ANode)) {
            if (n.NodeName().compare(AName, Qt::CaseInsensitive) == 0) {
                AChild = n;
                return true;
            }
        }
    }
    // The output is reset on failure, so a node left from an earlier lookup cannot be mistaken for
    // a match.
    AChild = TXMLNode();
    return false;
}

TXMLNode GetChildNode(const TXMLNode& ANode, const QString& AName)
{
    TXMLNode child;
    if (!FindChildNode(ANode, AName, child))
        throw Exception(QStringLiteral("XML format error: child node with name \"%1\" not found").arg(AName));
    return child;
}

void SetChildCDATA(const TXMLNode& ANode, const QString& AName, const QVariant& AValue)
{
    const QString value = AValue.toString();
    TXMLNode child;
    if (FindChildNode(ANode, AName, child)) {
        const QList<TXMLNode> nodes = child.ChildNodes();
        // A lone CDATA section is updated in place, so repeated calls do not pile up sections that
        // GetChildCDATA would join.
        if (nodes.size() == 1 && nodes[0].NodeType() == TXMLNode::ntCData) {
            TXMLNode section = nodes[0];
            section.SetNodeValue(value);
            return;
        }
        // A single node of another kind stays; the CDATA section goes after it.
        if (nodes.size() != 1)
            child.RemoveChildren();
    } else {
        child = TXMLNode(ANode).AddChild(AName);
    }
    child.AddCDATA(value);
}

QVariant GetChildCDATA(const TXMLNode& ANode, const QString& AName)
{
    TXMLNode child;
    if (!FindChildNode(ANode, AName, child))
        return QVariant();
    // Starts as an empty but non-null string, so a child without CDATA sections can be told from
    // an absent child, which gives a null QVariant.
    QString text = QStringLiteral("");
    for (const TXMLNode& n : child.ChildNodes())
        if (n.NodeType() == TXMLNode::ntCData)
            text += n.NodeValue().toString();
    return text;
}

bool TryGetAttribute(const TXMLNode& ANode, const QString& AName, QVariant& AValue)
{
    // Presence is judged by the null state of the value, so an attribute written as a="" still
    // counts as found.
    AValue = ANode.IsNull() ? QVariant() : ANode.Attribute(AName);
    return !AValue.isNull();
}

bool TryGetAttributeStr(const TXMLNode& ANode, const QString& AName, QString& AValue)
{
    QVariant v;
    const bool found = TryGetAttribute(ANode, AName, v);
    AValue = v.toString();
    return found;
}

bool TryGetAttributeNonEmpty(const TXMLNode& ANode, const QString& AName, QString& AValue)
{
    // The call comes first in the condition, so AValue is set in every case: to the attribute's
    // text, or to an empty string when it is absent.
    return TryGetAttributeStr(ANode, AName, AValue) && !AValue.isEmpty();
}

QVariant GetAttribute(const TXMLNode& ANode, const QString& AName)
{
    QVariant v;
    if (!TryGetAttribute(ANode, AName, v))
        throw Exception(QStringLiteral("XMLPr: XML node \"%1\" has no attribute \"%2\"").arg(ANode.NodeName(), AName));
    return v;
}

QVariant GetAttributeDef(const TXMLNode& ANode, const QString& AName, const QVariant& ADefault)
{
    QVariant v;
    return TryGetAttribute(ANode, AName, v) ? v : ADefault;
}

bool TryGetChildValue(const TXMLNode& ANode, const QString& AName, QVariant& AValue)
{
    TXMLNode child;
    if (!FindChildNode(ANode, AName, child)) {
        AValue = QVariant();
        return false;
    }
    // The result reports that the child exists, not that it has text: for a child with nested
    // elements this returns true with a null AValue.
    AValue = child.NodeValue();
    return true;
}

bool TryGetChildValueStr(const TXMLNode& ANode, const QString& AName, QString& AValue)
{
    QVariant v;
    const bool found = TryGetChildValue(ANode, AName, v);
    AValue = v.toString();
    return found;
}

bool TryExtractVal(const QString& S, const QString& AStart, const QString& AEnd, QString& AValue)
{
    const qsizetype start = S.indexOf(AStart);
    if (start < 0)
        return false;
    // With S "<a>12</a>", AStart "<a>" and AEnd "</a>", from is 3 and end is 5, so AValue becomes
    // "12". On failure AValue is left untouched.
    const qsizetype from = start + AStart.size();
    const qsizetype end = S.indexOf(AEnd, from);
    if (end < 0)
        return false;
    AValue = S.mid(from, end - from);
    return true;
}

QString ExtractVal(const QString& S, const QString& AStart, const QString& AEnd)
{
    QString value;
    if (!TryExtractVal(S, AStart, AEnd, value))
        throw Exception(QStringLiteral("XMLPr.ExtractVal:\rXML format error!"));
    return value;
}

int ExtractValInt(const QString& S, const QString& AStart, const QString& AEnd)
{
    return StrToInt(ExtractVal(S, AStart, AEnd), TIntForm::Runtime);
}

QString DecodeXMLReference(QStringView AReference)
{
    if (AReference.size() < 3 || AReference.front() != u'&' || AReference.back() != u';')
        return AReference.toString();
    const QStringView body = AReference.mid(1, AReference.size() - 2);
    if (body.startsWith(u'#')) {
        bool ok = false;
        uint code = 0;
        if (body.size() > 1 && (body[1] == u'x' || body[1] == u'X'))
            code = body.mid(2).toUInt(&ok, 16);
        else
            code = body.mid(1).toUInt(&ok, 10);
        // Zero, surrogate code points and values above 0x10FFFF are not characters, so such
        // references are returned as written, as is "&#;" with no digits.
        if (!ok || code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return AReference.toString();
        const char32_t c = code;
        // A code above 0xFFFF becomes a surrogate pair, so the result can hold two QChars.
        return QString::fromUcs4(&c, 1);
    }
    if (body == u"amp") return QStringLiteral("&");
    if (body == u"lt") return QStringLiteral("<");
    if (body == u"gt") return QStringLiteral(">");
    if (body == u"quot") return QStringLiteral("\"");
    if (body == u"apos") return QStringLiteral("'");
    if (body == u"nbsp") return QString(QChar(0xA0));
    return AReference.toString();
}

bool GetTagValue(const QString& S, const QString& ATagName, QString& AValue)
{
    static const QString CDataStart = QStringLiteral("<![CDATA[");
    static const QString CDataEnd = QStringLiteral("]]>");
    const QString openTag = QLatin1Char('<') + ATagName + QLatin1Char('>');
    // The tag must be written without attributes and be followed directly by a CDATA section;
    // earlier elements of the same name with other content are passed over.
    const qsizetype tagPos = S.indexOf(openTag + CDataStart);
    if (tagPos < 0)
        return false;
    const auto invalid = [] { return Exception(QStringLiteral("Invalid XML format")); };

    QString value;
    // Starts just after the opening tag, so the loop reads the first CDATA section too.
    // "<t><![CDATA[a]]>&amp;b</t>" yields "a", "&" and "b", giving "a&b".
    qsizetype i = tagPos + openTag.size();
    const qsizetype n = S.size();
    while (i < n) {
        const QChar c = S[i];
        if (c == u'<') {
            if (QStringView(S).mid(i, CDataStart.size()) != CDataStart)
                break;
            const qsizetype from = i + CDataStart.size();
            const qsizetype end = S.indexOf(CDataEnd, from);
            if (end < 0)
                throw invalid();
            value += QStringView(S).mid(from, end - from);
            i = end + CDataEnd.size();
        } else if (c == u'&') {
            const qsizetype semi = S.indexOf(u';', i);
            if (semi < 0)
                throw invalid();
            value += DecodeXMLReference(QStringView(S).mid(i, semi - i + 1));
            i = semi + 1;
        } else {
            value += c;
            ++i;
        }
    }
    const QString closeTag = QStringLiteral("</") + ATagName + QLatin1Char('>');
    // The loop stops at a "<" that opens no CDATA section, or at the end of the text. Anything but
    // the closing tag there, such as a nested element, raises, and AValue keeps its old value.
    if (QStringView(S).mid(i, closeTag.size()) != closeTag)
        throw invalid();
    AValue = value;
    return true;
}
