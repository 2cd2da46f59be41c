// Harness: delimited text (library masks, share paths, name=value lists) and the command-line
// switch list built from it.
#include "fuzz/FuzzTarget.h"

#include "common/DelimitedText.h"
#include "startup/KsParamStr.h"

KS_FUZZ_TARGET(delimited_text)
{
    if (ASize < 1)
        return 0;
    const QChar delimiter = QLatin1Char(char(AData[0] & 0x7f));
    const QString text = Fuzz::Text(AData + 1, ASize - 1);
    Fuzz::Expect([&] {
        const QStringList items = SplitDelimitedText(text, delimiter);
        // Joining must restore the items exactly.
        if (delimiter > u' ' && delimiter != u'"' && SplitDelimitedText(JoinDelimitedText(items, delimiter), delimiter) != items)
            __builtin_trap();
        SetParamList(SplitDelimitedText(text, u' '));
        (void)ParamExists(QStringLiteral("/UPDATEMODE"));
        (void)GetParamValue(QStringLiteral("/INI"));
        RemoveParam(QStringLiteral("/ROOTPROCESS"));
        (void)ParamsText();
    });
    return 0;
}
