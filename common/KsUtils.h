// Small string and value helpers shared by the dialogs, the engines and the HTTP layer.
#pragma once

#include <QString>
#include <QVariant>
#include <type_traits>

// True when the environment variable "developer" is exactly "1".
bool IsDeveloper();
// Splits at the first ASeparator: ALeft/ARight are the trimmed parts; without the separator
// ALeft is the whole text trimmed and ARight is empty.
void SplitAt(const QString& AText, QChar ASeparator, QString& ALeft, QString& ARight);
// Appends APart to AText with ASeparator between; an empty part changes nothing, an empty text
// becomes the part (no leading separator).
void AppendWithSeparator(QString& AText, const QString& APart, const QString& ASeparator);
// At most the first 100 characters.
QString LeftCut100(const QString& AText);
// ADefault for a null or invalid variant, else the value as an integer the way the runtime's
// variants convert: numbers (floats rounded half to even), booleans (true = -1), and texts that
// read as an integer or a number. Raises EConvertError for anything else or a value out of range.
int VarToIntDef(const QVariant& AValue, int ADefault);
// Every line feed without a carriage return before it becomes carriage return + line feed.
QString NormalizeLineBreaks(const QString& AText);

namespace KsUtilsDetail {
// One argument of FormatArgs as text: strings as they are, anything else through QVariant
// (numbers in decimal, booleans as "true"/"false").
template <typename T>
QString ArgText(const T& AValue)
{
    if constexpr (std::is_convertible_v<const T&, QString>)
        return QString(AValue);
    else
        return QVariant::fromValue(AValue).toString();
}
} // namespace KsUtilsDetail

// AFormat with %1, %2... filled by AArgs in one pass, each argument written as text first: an
// integer handed to QString::arg directly would be taken as a field width instead of filling the
// next marker.
template <typename... TArgs>
QString FormatArgs(const QString& AFormat, const TArgs&... AArgs)
{
    if constexpr (sizeof...(TArgs) == 0)
        return AFormat;
    else
        return AFormat.arg(KsUtilsDetail::ArgText(AArgs)...);
}
