// Harness: the date-time and fixed-point text forms of values inside server documents.
#include "fuzz/FuzzTarget.h"

#include "common/NDataTypes.h"
#include "server/documents/NServerDocs.h"

KS_FUZZ_TARGET(datetime_text)
{
    const QString text = Fuzz::Text(AData, ASize);
    Fuzz::Expect([&] { (void)DateTimeToXMLStr(XMLStrToDateTime(text)); });
    Fuzz::Expect([&] { (void)CurrencyToTaskStr(TaskStrToCurrency(text)); });
    return 0;
}
