// XML documents at the DOM level: the node handle every XML helper works on, loading, and the
// element finders the server documents use.
#pragma once

#include "platform/Exceptions.h"

#include <QList>
#include <QString>
#include <QVariant>
#include <memory>
#include <pugixml.hpp>

// A text that is not well-formed XML; the message is the parser's reason.
class EDOMParseError : public Exception {
public:
    using Exception::Exception;
    QString ClassName() const override { return QStringLiteral("EDOMParseError"); }
};

// A node of an XML document. Copies share the document, which lives as long as any node of it
// is held. A default-constructed node is "nothing" (IsNull). Not thread-safe: a document and
// its nodes belong to one thread at a time.
class TXMLNode {
public:
    enum TNodeType { ntNone, ntElement, ntText, ntCData, ntComment, ntProcessingInstr, ntDocument, ntDocType, ntDeclaration };

    TXMLNode() = default;
    TXMLNode(std::shared_ptr<pugi::xml_document> ADocument, pugi::xml_node ANode);

    bool IsNull() const { return !FNode; }
    explicit operator bool() const { return !IsNull(); }
    bool operator==(const TXMLNode& AOther) const { return FNode == AOther.FNode; }

    pugi::xml_node Handle() const { return FNode; }
    const std::shared_ptr<pugi::xml_document>& Document() const { return FDocument; }
    // The document node this node belongs to.
    TXMLNode OwnerDocument() const;

    TNodeType NodeType() const;
    QString NodeName() const;
    // Elements: the text of a text-only element (no children: empty; one text or CDATA child:
    // its value), null otherwise. Text, CDATA, comment nodes: their value.
    QVariant NodeValue() const;
    // Text and CDATA nodes: replaces the value. Elements: replaces all children by one text node.
    void SetNodeValue(const QString& AValue);
    // The concatenated text of all text and CDATA descendants.
    QString Text() const;
    // Calls AVisit with the raw UTF-8 value of each text and CDATA descendant, in document order
    // (the parts Text joins), without copying them.
    template <class F>
    void ForEachTextValue(F&& AVisit) const
    {
        for (pugi::xml_node n = FNode.first_child(); n;) {
            if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata)
                AVisit(n.value());
            if (n.first_child() && n.type() == pugi::node_element) {
                n = n.first_child();
                continue;
            }
            while (n && n != FNode && !n.next_sibling())
                n = n.parent();
            if (!n || n == FNode)
                break;
            n = n.next_sibling();
        }
    }

    TXMLNode ParentNode() const;
    QList<TXMLNode> ChildNodes() const;
    bool HasChildNodes() const { return bool(FNode.first_child()); }
    TXMLNode FirstChild() const { return Wrap(FNode.first_child()); }
    TXMLNode NextSibling() const { return Wrap(FNode.next_sibling()); }

    // Appends a new element, text or CDATA child and returns it.
    TXMLNode AddChild(const QString& AName);
    TXMLNode AddText(const QString& AValue);
    TXMLNode AddCDATA(const QString& AValue);
    void RemoveChild(const TXMLNode& AChild);
    void RemoveChildren();

    bool HasAttribute(const QString& AName) const;
    // The attribute's text, or a null QVariant when absent.
    QVariant Attribute(const QString& AName) const;
    void SetAttribute(const QString& AName, const QString& AValue);
    QStringList AttributeNames() const;

    // The node written as XML text, without indentation. A document node includes its
    // declaration when it has one.
    QString XML() const;

private:
    TXMLNode Wrap(pugi::xml_node ANode) const { return TXMLNode(FDocument, ANode); }

    std::shared_ptr<pugi::xml_document> FDocument;
    pugi::xml_node FNode;
};

// Bounds on every document the loaders below accept, so that a hostile server answer or a damaged
// file ends in the parser's error instead of whatever memory and time it asks for.
inline constexpr qsizetype XMLMaxTextSize = 64 * 1024 * 1024; // characters of the text
inline constexpr int XMLMaxDepth = 256;                        // levels of nested elements
inline constexpr qsizetype XMLMaxNodes = 1000000;              // nodes of all kinds

// Parses AText into a new document; raises EDOMParseError with the parser's reason (also for a
// text beyond the bounds above). A text without any element is not an error here (the document
// then has no element child).
TXMLNode ParseXMLDocument(const QString& AText);
// A new document with the declaration <?xml version="1.0"?> and nothing else.
TXMLNode NewXMLDocument();

// Decodes the line-break references of attribute texts: "&#10;" becomes a line break (CR LF
// when ACRLF, LF alone otherwise), "&#13;" is dropped, any other reference stays as written.
QString XMLStrToStr(const QString& S, bool ACRLF = true);
// The document element of AText when AText is one well-formed document within the bounds above:
// a single element at top level and no text beside it. Null otherwise, with the reason in AReason.
TXMLNode LoadDocumentElement(const QString& AText, QString& AReason);
// The document element of AText (as LoadDocumentElement). When there is none: with ARaise raises
// Exception "Error loading XML:" with the reason after a line break, without it returns a null
// node and never raises.
TXMLNode LoadXMLElement(const QString& AText, bool ARaise = true);
// First direct child element named exactly AName; null when none or AParent is null.
TXMLNode FindChildElement(const TXMLNode& AParent, const QString& AName);
TXMLNode FirstChildElement(const TXMLNode& AParent);
// The next following sibling element with AElement's name.
TXMLNode NextSameNameElement(const TXMLNode& AElement);
// The CDATA text of the first descendant named ATagName (document order); empty when none.
QString GetCDATAText(const TXMLNode& AElement, const QString& ATagName);
