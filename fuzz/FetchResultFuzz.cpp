// Harness: the fetch result reader and the list and grid decoders with counts from the input.
#include "fuzz/FuzzTarget.h"

#include "server/compression/CompressionUtils.h"
#include "server/documents/NServerDocs.h"

KS_FUZZ_TARGET(fetch_result)
{
    const QString text = Fuzz::Text(AData, ASize);
    Fuzz::Expect([&] { (void)ReadFetchResult(text); });
    // The decoders on their own, sized as a reader that checked its counts would size them.
    if (ASize >= 2) {
        const int fields = AData[0] % 16;
        const int rows = AData[1] % 64;
        const QString cells = Fuzz::Text(AData + 2, ASize - 2);
        Fuzz::Expect([&] { (void)StrToVarGrid(cells, fields, rows); });
        Fuzz::Expect([&] { (void)StrToVarList(cells, fields * 4); });
    }
    return 0;
}
