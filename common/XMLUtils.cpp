// XML documents at the DOM level over pugixml, with QString in and out.
#include "common/XMLUtils.h"

#include <cstring>

namespace {

// Wraps pugixml in TXMLNode handles that pair a node with shared ownership of its document,
// converting between QString and UTF-8 at the border. Text enters through ParseXMLDocument, which
// tolerates a missing root, or LoadDocumentElement, which insists on exactly one. Both check the
// text size before parsing and the tree's depth and node count after it, and LoadXMLElement adds
// optional raising to the latter. The finders work on the raw pugixml handles and wrap only the
// node they return. These options keep declarations, comments, processing instructions and
// doctypes as nodes, while whitespace-only text is dropped.
constexpr unsigned ParseOptions = pugi::parse_default | pugi::parse_declaration | pugi::parse_comments | pugi::parse_pi | pugi::parse_doctype;

QString FromUtf8(const char* AText) { return QString::fromUtf8(AText); }

QByteArray ToUtf8(const QString& AText) { return AText.toUtf8(); }

// The reason a text is refused before it is parsed, or empty.
QString TextBoundsReason(const QString& AText)
{
    // The size counts UTF-16 units, and the check comes before the UTF-8 copy and the tree are
    // made.
    if (AText.size() > XMLMaxTextSize)
        return QStringLiteral("The document is larger than %1 characters.").arg(XMLMaxTextSize);
    return QString();
}

// The reason a parsed document is refused (too deep, too many nodes), or empty. Walks the tree
// without recursion.
QString TreeBoundsReason(const pugi::xml_node& ARoot)
{
    qsizetype nodes = 0;
    int depth = 0;
    for (pugi::xml_node n = ARoot.first_child(); n;) {
        // Counts every node below ARoot, whatever its kind; exactly XMLMaxNodes nodes still pass.
        if (++nodes > XMLMaxNodes)
            return QStringLiteral("The document has more than %1 nodes.").arg(XMLMaxNodes);
        // Depth counts steps down to a first child, so text inside an element is a level too:
        // "<a>x</a>" reaches depth 1.
        if (n.first_child()) {
            if (++depth > XMLMaxDepth)
                return QStringLiteral("Elements are nested deeper than %1 levels.").arg(XMLMaxDepth);
            n = n.first_child();
            continue;
        }
        // Climbs until a node has a next sibling, giving back one level per step. For
        // "<a><b/></a>" it goes from b to a and then to ARoot, which ends the walk.
        while (n && n != ARoot && !n.next_sibling()) {
            n = n.parent();
            --depth;
        }
        if (!n || n == ARoot)
            break;
        n = n.next_sibling();
    }
    return QString();
}

// Collects the serialized output, which pugixml may deliver in several pieces, by appending each
// piece in turn.
struct TStringWriter : pugi::xml_writer {
    QByteArray Data;
    void write(const void* AData, size_t ASize) override { Data.append(static_cast<const char*>(AData), qsizetype(ASize)); }
};

} // namespace

// The pugixml handle is a bare pointer into the document, so it is stored with a shared owner that
// keeps that memory alive.
TXMLNode::TXMLNode(std::shared_ptr<pugi::xml_document> ADocument, pugi::xml_node ANode)
    : FDocument(std::move(ADocument)), FNode(ANode)
{
}

TXMLNode TXMLNode::OwnerDocument() const
{
    return FDocument ? TXMLNode(FDocument, *FDocument) : TXMLNode();
}

// A null handle has a type of its own in pugixml and falls through to ntNone.
TXMLNode::TNodeType TXMLNode::NodeType() const
{
    switch (FNode.type()) {
    case pugi::node_element: return ntElement;
    case pugi::node_pcdata: return ntText;
    case pugi::node_cdata: return ntCData;
    case pugi::node_comment: return ntComment;
    case pugi::node_pi: return ntProcessingInstr;
    case pugi::node_document: return ntDocument;
    case pugi::node_doctype: return ntDocType;
    case pugi::node_declaration: return ntDeclaration;
    default: return ntNone;
    }
}

// Kinds without a tag name get the DOM's conventional names; elements and processing instructions
// use their own.
QString TXMLNode::NodeName() const
{
    switch (FNode.type()) {
    case pugi::node_pcdata: return QStringLiteral("#text");
    case pugi::node_cdata: return QStringLiteral("#cdata-section");
    case pugi::node_comment: return QStringLiteral("#comment");
    case pugi::node_document: return QStringLiteral("#document");
    default: return FromUtf8(FNode.name());
    }
}

// For an element, "<a>x</a>" gives "x", "<a/>" gives an empty string, and "<a>x<b/></a>" gives a
// null QVariant because its content is not plain text.
QVariant TXMLNode::NodeValue() const
{
    switch (FNode.type()) {
    case pugi::node_element: {
        pugi::xml_node first = FNode.first_child();
        if (!first)
            return QString();
        if (!first.next_sibling() && (first.type() == pugi::node_pcdata || first.type() == pugi::node_cdata))
            return FromUtf8(first.value());
        return QVariant();
    }
    case pugi::node_pcdata:
    case pugi::node_cdata:
    case pugi::node_comment:
    case pugi::node_pi:
    case pugi::node_doctype:
        return FromUtf8(FNode.value());
    default:
        return QVariant();
    }
}

void TXMLNode::SetNodeValue(const QString& AValue)
{
    // An element has no value of its own, so its content is replaced by a text node; its
    // attributes stay.
    if (FNode.type() == pugi::node_element) {
        RemoveChildren();
        AddText(AValue);
    } else {
        FNode.set_value(ToUtf8(AValue).constData());
    }
}

QString TXMLNode::Text() const
{
    if (FNode.type() == pugi::node_pcdata || FNode.type() == pugi::node_cdata)
        return FromUtf8(FNode.value());
    QByteArray text;
    // The raw bytes are joined first and decoded once at the end, which avoids building a QString
    // per part.
    ForEachTextValue([&](const char* AValue) { text.append(AValue); });
    return QString::fromUtf8(text);
}

TXMLNode TXMLNode::ParentNode() const { return Wrap(FNode.parent()); }

// The list is a snapshot of handles, so adding children while going through it does not disturb
// the loop.
QList<TXMLNode> TXMLNode::ChildNodes() const
{
    QList<TXMLNode> result;
    for (pugi::xml_node n : FNode.children())
        result.append(Wrap(n));
    return result;
}

// pugixml copies the name, so the temporary UTF-8 buffer need only last for the call. A node that
// cannot hold children yields a null result.
TXMLNode TXMLNode::AddChild(const QString& AName) { return Wrap(FNode.append_child(ToUtf8(AName).constData())); }

TXMLNode TXMLNode::AddText(const QString& AValue)
{
    pugi::xml_node n = FNode.append_child(pugi::node_pcdata);
    n.set_value(ToUtf8(AValue).constData());
    return Wrap(n);
}

TXMLNode TXMLNode::AddCDATA(const QString& AValue)
{
    pugi::xml_node n = FNode.append_child(pugi::node_cdata);
    n.set_value(ToUtf8(AValue).constData());
    return Wrap(n);
}

// Removal frees the node and its descendants even while the document lives on, so other TXMLNode
// copies that point to them must not be used afterwards.
void TXMLNode::RemoveChild(const TXMLNode& AChild) { FNode.remove_child(AChild.FNode); }

void TXMLNode::RemoveChildren()
{
    // Takes the first child afresh each time, because a removed node can no longer lead to its
    // sibling.
    while (pugi::xml_node n = FNode.first_child())
        FNode.remove_child(n);
}

bool TXMLNode::HasAttribute(const QString& AName) const { return bool(FNode.attribute(ToUtf8(AName).constData())); }

QVariant TXMLNode::Attribute(const QString& AName) const
{
    // The handle, not the text, decides presence, so an empty attribute gives an empty string and
    // a missing one a null QVariant.
    pugi::xml_attribute a = FNode.attribute(ToUtf8(AName).constData());
    return a ? QVariant(FromUtf8(a.value())) : QVariant();
}

void TXMLNode::SetAttribute(const QString& AName, const QString& AValue)
{
    const QByteArray name = ToUtf8(AName);
    pugi::xml_attribute a = FNode.attribute(name.constData());
    // An existing attribute is reused, so it keeps its position and the name is not added twice.
    if (!a)
        a = FNode.append_attribute(name.constData());
    a.set_value(ToUtf8(AValue).constData());
}

QStringList TXMLNode::AttributeNames() const
{
    QStringList result;
    for (pugi::xml_attribute a : FNode.attributes())
        result.append(FromUtf8(a.name()));
    return result;
}

QString TXMLNode::XML() const
{
    TStringWriter writer;
    // Raw format adds no indentation or line breaks. Decoding waits until all output is collected,
    // so it does not depend on where the pieces are split.
    FNode.print(writer, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    return QString::fromUtf8(writer.Data);
}

TXMLNode ParseXMLDocument(const QString& AText)
{
    QString bounds = TextBoundsReason(AText);
    if (!bounds.isEmpty())
        throw EDOMParseError(bounds);
    auto doc = std::make_shared<pugi::xml_document>();
    const QByteArray data = ToUtf8(AText);
    const pugi::xml_parse_result result = doc->load_buffer(data.constData(), size_t(data.size()), ParseOptions, pugi::encoding_utf8);
    // Text without an element is let through with whatever was parsed; callers that need a root
    // check for one themselves, as LoadXMLRoot does.
    if (!result && result.status != pugi::status_no_document_element)
        throw EDOMParseError(QStringLiteral("%1 (at character %2)").arg(FromUtf8(result.description())).arg(result.offset + 1));
    // Depth and node count are known only once the tree exists. On refusal the document is freed
    // as the exception leaves.
    bounds = TreeBoundsReason(*doc);
    if (!bounds.isEmpty())
        throw EDOMParseError(bounds);
    return TXMLNode(doc, *doc);
}

TXMLNode NewXMLDocument()
{
    auto doc = std::make_shared<pugi::xml_document>();
    // The declaration is appended first because XML allows nothing before it; the root added later
    // follows it.
    pugi::xml_node decl = doc->append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    return TXMLNode(doc, *doc);
}

QString XMLStrToStr(const QString& S, bool ACRLF)
{
    const qsizetype n = S.size();
    QString result;
    bool changed = false;
    qsizetype copied = 0; // S[copied..i) is still to be appended
    // A reference takes five characters, S[i] to S[i + 4], and the loop bound keeps the last of
    // them inside the string.
    for (qsizetype i = 0; i + 4 < n; ++i) {
        if (S[i] != u'&' || S[i + 1] != u'#' || S[i + 2] != u'1' || S[i + 4] != u';')
            continue;
        const QChar d = S[i + 3];
        if (d != u'0' && d != u'3')
            continue;
        if (!changed) {
            result.reserve(qsizetype(n * 1.2));
            changed = true;
        }
        // Copies the untouched run before the reference in one piece. With ACRLF, "a&#13;&#10;b"
        // appends "a", drops the first reference, appends CR LF for the second, and the tail adds
        // "b".
        result.append(QStringView(S).mid(copied, i - copied));
        if (d == u'0')
            result.append(ACRLF ? QStringLiteral("\r\n") : QStringLiteral("\n"));
        // Moves to the semicolon; the loop's own increment then steps past it to the position
        // stored in copied.
        i += 4;
        copied = i + 1;
    }
    // Without a line-break reference nothing was built, so the input itself is returned.
    if (!changed)
        return S;
    result.append(QStringView(S).mid(copied));
    return result;
}

TXMLNode LoadDocumentElement(const QString& AText, QString& AReason)
{
    AReason = TextBoundsReason(AText);
    if (!AReason.isEmpty())
        return TXMLNode();
    auto doc = std::make_shared<pugi::xml_document>();
    const QByteArray data = ToUtf8(AText);
    // Parsed as a fragment: a whole document does not keep text at top level, so text beside
    // the element, or a second element, would pass unseen.
    const pugi::xml_parse_result result =
        doc->load_buffer(data.constData(), size_t(data.size()), ParseOptions | pugi::parse_fragment, pugi::encoding_utf8);
    // In fragment mode a missing element is not a parse error, so that case is reported by the
    // root check further down.
    if (!result) {
        AReason = FromUtf8(result.description());
        return TXMLNode();
    }
    AReason = TreeBoundsReason(*doc);
    if (!AReason.isEmpty())
        return TXMLNode();
    pugi::xml_node root;
    for (const pugi::xml_node child : doc->children()) {
        // Line breaks and spaces around the root do not trigger this, since whitespace-only text
        // was never made into nodes.
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
            AReason = QStringLiteral("Invalid at the top level of the document.");
            return TXMLNode();
        }
        // Declarations, comments, processing instructions and a doctype match neither test and may
        // stand beside the root.
        if (child.type() == pugi::node_element) {
            if (root) {
                AReason = QStringLiteral("Only one top level element is allowed in an XML document.");
                return TXMLNode();
            }
            root = child;
        }
    }
    if (!root) {
        AReason = QStringLiteral("XML document must have a top level element.");
        return TXMLNode();
    }
    // The returned node takes a share of the document; on the failing paths nothing holds it and
    // it is freed on return.
    return TXMLNode(doc, root);
}

TXMLNode LoadXMLElement(const QString& AText, bool ARaise)
{
    QString reason;
    const TXMLNode root = LoadDocumentElement(AText, reason);
    // A null node is returned as it is when ARaise is false, and the reason is then dropped, so
    // callers who need it use LoadDocumentElement.
    if (root || !ARaise)
        return root;
    if (!reason.isEmpty())
        throw Exception(QStringLiteral("Error loading XML:\r\n") + reason);
    throw Exception(QStringLiteral("Error loading XML"));
}

TXMLNode FindChildElement(const TXMLNode& AParent, const QString& AName)
{
    if (AParent.IsNull())
        return TXMLNode();
    const QByteArray name = ToUtf8(AName);
    // Compares the UTF-8 bytes, so case matters here, unlike in FindChildNode.
    for (pugi::xml_node n : AParent.Handle().children())
        if (n.type() == pugi::node_element && name == n.name())
            return TXMLNode(AParent.Document(), n);
    return TXMLNode();
}

TXMLNode FirstChildElement(const TXMLNode& AParent)
{
    if (AParent.IsNull())
        return TXMLNode();
    for (pugi::xml_node n : AParent.Handle().children())
        if (n.type() == pugi::node_element)
            return TXMLNode(AParent.Document(), n);
    return TXMLNode();
}

TXMLNode NextSameNameElement(const TXMLNode& AElement)
{
    if (AElement.IsNull())
        return TXMLNode();
    const pugi::xml_node e = AElement.Handle();
    // Siblings of other names or kinds are skipped, so repeated calls visit a run of like-named
    // records even when other nodes lie between them.
    for (pugi::xml_node n = e.next_sibling(); n; n = n.next_sibling())
        if (n.type() == pugi::node_element && std::strcmp(n.name(), e.name()) == 0)
            return TXMLNode(AElement.Document(), n);
    return TXMLNode();
}

QString GetCDATAText(const TXMLNode& AElement, const QString& ATagName)
{
    if (AElement.IsNull())
        return QString();
    const QByteArray name = ToUtf8(ATagName);
    // The first descendant in document order, as the DOM's tag-name search lists them.
    pugi::xml_node found;
    const pugi::xml_node top = AElement.Handle();
    // Starts at the first child, so AElement itself is not a candidate. A node is tested before
    // its children, so an outer match wins over one nested in it.
    for (pugi::xml_node n = top.first_child(); n && !found;) {
        if (n.type() == pugi::node_element && name == n.name()) {
            found = n;
            break;
        }
        if (n.first_child()) {
            n = n.first_child();
            continue;
        }
        // Stopping at top keeps the search inside AElement; climbing further would lead into its
        // following siblings.
        while (n && n != top && !n.next_sibling())
            n = n.parent();
        if (!n || n == top)
            break;
        n = n.next_sibling();
    }
    if (!found)
        return QString();
    QByteArray text;
    // Joins only the direct CDATA children of the match. If it has none the result is empty, and
    // later elements of the same name are not tried.
    for (pugi::xml_node c : found.children())
        if (c.type() == pugi::node_cdata)
            text.append(c.value());
    return QString::fromUtf8(text);
}
