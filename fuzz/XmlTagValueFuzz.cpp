// Harness: the text-level readers that pick one value out of a reply without a document.
#include "fuzz/FuzzTarget.h"

#include "common/XMLPr.h"

KS_FUZZ_TARGET(xml_tag_value)
{
    const QString text = Fuzz::Text(AData, ASize);
    Fuzz::Expect([&] {
        QString value;
        GetTagValue(text, QStringLiteral("RESULT"), value);
    });
    Fuzz::Expect([&] {
        QString value;
        TryExtractVal(text, QStringLiteral("job_id=\""), QStringLiteral("\""), value);
        (void)ExtractValInt(text, QStringLiteral("ok=\""), QStringLiteral("\""));
    });
    // Every reference of the text through the decoder on its own.
    for (qsizetype i = text.indexOf(u'&'); i >= 0; i = text.indexOf(u'&', i + 1)) {
        const qsizetype end = text.indexOf(u';', i);
        if (end < 0)
            break;
        (void)DecodeXMLReference(QStringView(text).mid(i, end - i + 1));
    }
    return 0;
}
