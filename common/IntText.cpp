// Whole numbers from text in the forms of TIntForm.
#include "common/IntText.h"

#include "platform/Exceptions.h"

#include <limits>

namespace {

// Turns text into 64-bit or 32-bit integers under strict rules. TryStrToInt64 strips blanks, sign
// and prefix as the form allows and hands the rest to ParseDigits; TryStrToInt narrows its result,
// and the raising and default variants build on these two.
[[noreturn]] void RaiseNotInteger(const QString& AText)
{
    throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(AText));
}

// [sign] digits in ABase, nothing else (Qt's own conversion would let blanks and a second sign in).
bool ParseDigits(QStringView AText, int ABase, bool ANegative, qint64& AValue)
{
    if (AText.isEmpty())
        return false;
    for (const QChar c : AText) {
        const char16_t u = c.unicode();
        const bool digit = (u >= u'0' && u <= u'9') || (ABase == 16 && ((u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F')));
        if (!digit)
            return false;
    }
    bool ok = false;
    const qulonglong magnitude = AText.toULongLong(&ok, ABase);
    // A negative number may be one larger in magnitude: 9223372036854775808 passes only with a
    // minus sign.
    const qulonglong limit = ANegative ? qulonglong(std::numeric_limits<qint64>::max()) + 1
                                       : qulonglong(std::numeric_limits<qint64>::max());
    if (!ok || magnitude > limit)
        return false;
    // Negated while unsigned, since the smallest qint64 has no positive counterpart to negate.
    AValue = ANegative ? qint64(0 - magnitude) : qint64(magnitude);
    return true;
}

} // namespace

bool TryStrToInt64(const QString& AText, qint64& AValue, TIntForm AForm)
{
    QStringView text(AText);
    if (AForm != TIntForm::Decimal)
        text = text.trimmed();
    bool negative = false;
    // One sign is taken, ahead of any prefix: "-0x10" gives -16 in the Runtime form, while "--5"
    // leaves "-5", which ParseDigits refuses.
    if (!text.isEmpty() && (text.front() == u'-' || text.front() == u'+')) {
        negative = text.front() == u'-';
        text = text.mid(1);
    }
    int base = 10;
    if (AForm == TIntForm::Runtime) {
        if (text.startsWith(u'$')) {
            // A prefix alone leaves no digits and is refused.
            base = 16;
            text = text.mid(1);
        } else if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
            base = 16;
            text = text.mid(2);
        }
    }
    return ParseDigits(text, base, negative, AValue);
}

bool TryStrToInt(const QString& AText, int& AValue, TIntForm AForm)
{
    qint64 value = 0;
    // Checked before narrowing: "3000000000" fits qint64 but not int, so it fails with AValue
    // untouched.
    if (!TryStrToInt64(AText, value, AForm) || value < std::numeric_limits<int>::min()
        || value > std::numeric_limits<int>::max())
        return false;
    AValue = int(value);
    return true;
}

qint64 StrToInt64(const QString& AText, TIntForm AForm)
{
    qint64 value = 0;
    if (!TryStrToInt64(AText, value, AForm))
        RaiseNotInteger(AText);
    return value;
}

int StrToInt(const QString& AText, TIntForm AForm)
{
    int value = 0;
    if (!TryStrToInt(AText, value, AForm))
        RaiseNotInteger(AText);
    return value;
}

int StrToIntDef(const QString& AText, int ADefault, TIntForm AForm)
{
    int value = ADefault;
    // Hexadecimal is not taken as a bit pattern: "$FFFFFFFF" is 4294967295, outside int, and gives
    // ADefault.
    return TryStrToInt(AText, value, AForm) ? value : ADefault;
}
