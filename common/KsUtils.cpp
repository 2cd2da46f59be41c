// Small string and value helpers.
#include "common/KsUtils.h"

#include "common/IntText.h"
#include "platform/Exceptions.h"

#include <QtGlobal>
#include <cmath>
#include <limits>

// Only the exact text "1" counts; an unset variable reads as empty and gives false.
bool IsDeveloper()
{
    return qEnvironmentVariable("developer") == QLatin1String("1");
}

// Cuts at the first separator only: "a = b = c" at "=" gives "a" and "b = c". AText must not be
// the same object as ALeft, which is assigned before ARight is cut.
void SplitAt(const QString& AText, QChar ASeparator, QString& ALeft, QString& ARight)
{
    const qsizetype at = AText.indexOf(ASeparator);
    if (at < 0) {
        ALeft = AText.trimmed();
        ARight.clear();
        return;
    }
    ALeft = AText.left(at).trimmed();
    ARight = AText.mid(at + 1).trimmed();
}

// Empty parts add no separator, so the text never gains a leading or doubled one from them.
void AppendWithSeparator(QString& AText, const QString& APart, const QString& ASeparator)
{
    if (APart.isEmpty())
        return;
    if (AText.isEmpty())
        AText = APart;
    else
        AText += ASeparator + APart;
}

QString LeftCut100(const QString& AText)
{
    // Counts UTF-16 units, not visible characters.
    return AText.size() <= 100 ? AText : AText.left(100);
}

namespace {

[[noreturn]] void RaiseCast(const QVariant& AValue)
{
    throw EConvertError(QStringLiteral("Could not convert variant of type (%1) into type (Integer)")
                            .arg(QString::fromLatin1(AValue.typeName())));
}

// AOriginal serves the error text only, so a failed string conversion names the string type and
// not double.
int FromDouble(double AValue, const QVariant& AOriginal)
{
    if (!std::isfinite(AValue))
        RaiseCast(AOriginal);
    const double rounded = std::nearbyint(AValue); // the default rounding mode: half to even
    // Tested after rounding and before the cast, which is undefined outside int: 2147483647.4
    // passes, 2147483647.5 rounds up and raises. Ties go to even, so 2.5 gives 2 and 3.5 gives 4.
    if (rounded < std::numeric_limits<int>::min() || rounded > std::numeric_limits<int>::max())
        RaiseCast(AOriginal);
    return static_cast<int>(rounded);
}

} // namespace

// The default covers only invalid and null values; anything else that cannot be converted raises
// EConvertError.
int VarToIntDef(const QVariant& AValue, int ADefault)
{
    if (!AValue.isValid() || AValue.isNull())
        return ADefault;
    switch (AValue.typeId()) {
    case QMetaType::Bool:
        // True is -1, not 1.
        return AValue.toBool() ? -1 : 0;
    case QMetaType::Double:
    case QMetaType::Float:
        return FromDouble(AValue.toDouble(), AValue);
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return AValue.toInt();
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong: {
        bool ok = false;
        const qlonglong v = AValue.toLongLong(&ok);
        // Large unsigned values are compared unsigned as well, because 2^64-1 turns into -1 as a
        // signed number and would pass the range test.
        if (!ok || v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()
            || (AValue.typeId() == QMetaType::ULongLong && AValue.toULongLong() > quint64(std::numeric_limits<int>::max())))
            RaiseCast(AValue);
        return static_cast<int>(v);
    }
    case QMetaType::QString:
    case QMetaType::QByteArray: {
        const QString text = AValue.toString().trimmed();
        int v = 0;
        if (TryStrToInt(text, v, TIntForm::Runtime))
            return v;
        bool ok = false;
        // Text refused as an integer gets a second try as a floating-point number, with the
        // rounding and range of FromDouble.
        const double d = text.toDouble(&ok);
        if (ok)
            return FromDouble(d, AValue);
        RaiseCast(AValue);
    }
    default: {
        bool ok = false;
        const int v = AValue.toInt(&ok);
        if (!ok)
            RaiseCast(AValue);
        return v;
    }
    }
}

QString NormalizeLineBreaks(const QString& AText)
{
    if (!AText.contains(QLatin1Char('\n')))
        return AText;
    QString result;
    result.reserve(AText.size() + AText.size() / 16);
    for (qsizetype i = 0; i < AText.size(); ++i) {
        const QChar c = AText.at(i);
        // Looks back in the input, so existing pairs stay as they are: "a\nb\r\nc" becomes
        // "a\r\nb\r\nc". A lone "\r" is kept.
        if (c == QLatin1Char('\n') && (i == 0 || AText.at(i - 1) != QLatin1Char('\r')))
            result.append(QLatin1Char('\r'));
        result.append(c);
    }
    return result;
}
