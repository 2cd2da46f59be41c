// Harness: loading an XML text into a document and walking it with the node-level helpers.
#include "fuzz/FuzzTarget.h"

#include "common/XMLPr.h"
#include "common/XMLUtils.h"

KS_FUZZ_TARGET(xml_element)
{
    const QString text = Fuzz::Text(AData, ASize);
    Fuzz::Expect([&] {
        const TXMLNode root = LoadXMLElement(text, false);
        if (root.IsNull())
            return;
        // Walk every element once, reading what the server documents read.
        for (const TXMLNode& child : ChildElements(root)) {
            QVariant value;
            TryGetAttribute(child, QStringLiteral("code"), value);
            TryGetChildValue(child, QStringLiteral("MESSAGE"), value);
            (void)GetChildCDATA(child, QStringLiteral("MESSAGE"));
            (void)child.Text();
            (void)NextSameNameElement(child);
        }
        (void)GetCDATAText(root, QStringLiteral("MESSAGE"));
        (void)root.OwnerDocument().XML();
    });
    Fuzz::Expect([&] { (void)LoadXMLRoot(text); });
    Fuzz::Expect([&] { (void)XMLStrToStr(text); });
    return 0;
}
