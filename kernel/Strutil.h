// Parameter lists of client objects: "name=value" items, comma-delimited (blanks separate unless
// quoted, as the runtime's comma text).
#pragma once

#include <QString>

namespace Strutil {

// AParams with AOverrides merged in: an item of AOverrides replaces the item of AParams with the
// same name (compared without regard to case) or is appended; an item without "=" is appended
// unless AParams holds it already. The order of AParams is kept.
QString MergeParams(const QString& AParams, const QString& AOverrides);
// The value of AName in a parameter list; empty when absent.
QString ParamValue(const QString& AParams, const QString& AName);

} // namespace Strutil
