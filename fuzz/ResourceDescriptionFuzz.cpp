// Harness: the resource description that names the client's components and their file masks.
#include "fuzz/FuzzTarget.h"

#include "updater/params/Updater_Params.h"

#include "common/XMLPr.h"

KS_FUZZ_TARGET(resource_description)
{
    Fuzz::Expect([&] {
        const TXMLNode data = LoadXMLRoot(Fuzz::Text(AData, ASize));
        (void)TUpdaterParams::GetResNames(data);
    });
    return 0;
}
