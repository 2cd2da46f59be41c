// Whole numbers from text: the one family every unit uses, with the forms of text it takes named.
#pragma once

#include <QString>
#include <cstdint>

enum class TIntForm : std::uint8_t {
    // An optional sign and decimal digits, nothing around them ("12", "-3"; not " 12").
    Decimal,
    // The same with blanks around them (" 12 ").
    Trimmed,
    // The runtime's StrToInt: blanks around, an optional sign, then decimal digits or hexadecimal
    // ones after "$" or "0x" ("$1F", "-0x10"); a second sign after the prefix is refused.
    Runtime,
};

// The value of AText in the form AForm; raises EConvertError "'<AText>' is not a valid integer
// value" for any other text and for a value outside the result's range.
int StrToInt(const QString& AText, TIntForm AForm);
qint64 StrToInt64(const QString& AText, TIntForm AForm);
// The same without raising: false (AValue unchanged) where the above would raise.
bool TryStrToInt(const QString& AText, int& AValue, TIntForm AForm);
bool TryStrToInt64(const QString& AText, qint64& AValue, TIntForm AForm);
// The value, or ADefault where StrToInt would raise.
int StrToIntDef(const QString& AText, int ADefault, TIntForm AForm);
