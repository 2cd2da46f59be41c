// XML helpers at the node level (children, CDATA contents, attributes) and at the text level
// (one tagged value out of a reply text by plain search, without building a document).
// Malformed input raises the base Exception, never ENError.
#pragma once

#include "common/XMLUtils.h"

#include <QList>
#include <QString>
#include <QVariant>

class TXMLChildNodeEnumerator;

// The child elements of FNode, as a value that can be enumerated any number of times.
struct TXMLChildNodeEnumeration {
    TXMLNode FNode;

    TXMLChildNodeEnumerator GetEnumerator() const;
    TXMLChildNodeEnumerator begin() const;
    TXMLChildNodeEnumerator end() const;
};

// Walks the child elements of a node in document order, skipping text, comment, CDATA and
// processing-instruction children. Holds its own copy of the enumeration, so it may outlive it.
class TXMLChildNodeEnumerator {
public:
    TXMLChildNodeEnumerator() = default;
    explicit TXMLChildNodeEnumerator(const TXMLChildNodeEnumeration& AEnumeration);
    bool MoveNext();
    TXMLNode Current() const { return FCurrentNode; }

    // Range-for: begin() has made the first step; the end is reached when there is no current node.
    TXMLNode operator*() const { return FCurrentNode; }
    TXMLChildNodeEnumerator& operator++() { MoveNext(); return *this; }
    bool operator!=(const TXMLChildNodeEnumerator&) const { return !FCurrentNode.IsNull(); }

private:
    TXMLChildNodeEnumeration FEnumeration;
    bool FCanModeNext = true;
    int FIndex = -1;
    QList<TXMLNode> FChildNodes;
    TXMLNode FCurrentNode;
};

// for (const TXMLNode& child : ChildElements(node)) ...
TXMLChildNodeEnumeration ChildElements(const TXMLNode& ANode);

// A new document (XML version "1.0") with a new root element AName; returns the root.
TXMLNode CreateXMLRoot(const QString& AName);
// The first element child of the document parsed from AText. Raises EDOMParseError for text
// that is not well-formed, Exception "XML format error: root not found!" when there is no root.
TXMLNode LoadXMLRoot(const QString& AText);
// First direct child element named AName, ignoring case.
bool FindChildNode(const TXMLNode& ANode, const QString& AName, TXMLNode& AChild);
// Same; raises Exception when absent.
TXMLNode GetChildNode(const TXMLNode& ANode, const QString& AName);
// Stores AValue as the CDATA content of child AName, creating the child when needed.
void SetChildCDATA(const TXMLNode& ANode, const QString& AName, const QVariant& AValue);
// Null when the child is absent, else the joined values of its CDATA-section children.
QVariant GetChildCDATA(const TXMLNode& ANode, const QString& AName);

bool TryGetAttribute(const TXMLNode& ANode, const QString& AName, QVariant& AValue);
bool TryGetAttributeStr(const TXMLNode& ANode, const QString& AName, QString& AValue);
// True only when the attribute exists and is not empty.
bool TryGetAttributeNonEmpty(const TXMLNode& ANode, const QString& AName, QString& AValue);
// Raises Exception when the attribute is absent.
QVariant GetAttribute(const TXMLNode& ANode, const QString& AName);
QVariant GetAttributeDef(const TXMLNode& ANode, const QString& AName, const QVariant& ADefault);
// The node value of child element AName (the text of a text-only element, else null).
bool TryGetChildValue(const TXMLNode& ANode, const QString& AName, QVariant& AValue);
bool TryGetChildValueStr(const TXMLNode& ANode, const QString& AName, QString& AValue);

// The text between the first AStart and the first AEnd after it (case-sensitive).
bool TryExtractVal(const QString& S, const QString& AStart, const QString& AEnd, QString& AValue);
// Same; raises Exception "XMLPr.ExtractVal:\rXML format error!" when not found.
QString ExtractVal(const QString& S, const QString& AStart, const QString& AEnd);
// ExtractVal as an integer; EConvertError for a text that is not one.
int ExtractValInt(const QString& S, const QString& AStart, const QString& AEnd);
// The value of the first element ATagName whose content begins with a CDATA section: CDATA
// sections and plain runs (with their references decoded) joined in order. False when there is
// no such element; raises Exception "Invalid XML format" when the value is not closed properly.
bool GetTagValue(const QString& S, const QString& ATagName, QString& AValue);
// Decodes one character or entity reference, "&" and ";" included ("&amp;", "&#1078;",
// "&#x416;"); a reference it does not know is returned as written.
QString DecodeXMLReference(QStringView AReference);
