// The runtime's delimited-text rule for string lists.
#include "common/DelimitedText.h"

namespace {

const QChar Quote = QLatin1Char('"');

bool IsBlank(QChar AChar)
{
    // NUL is left out because SplitDelimitedText cuts the text at the first one before testing for
    // blanks.
    return AChar.unicode() >= 1 && AChar.unicode() <= 32;
}

// Reads a quoted item starting at the opening quote APos; APos ends after the closing quote,
// or at the end of the text when there is none.
QString ExtractQuoted(const QString& AText, qsizetype& APos)
{
    QString result;
    qsizetype i = APos + 1;
    const qsizetype n = AText.size();
    while (i < n) {
        if (AText.at(i) == Quote) {
            // A doubled quote is tested before the closing one, so "a""b" in quotes yields a"b
            // instead of ending after a.
            if (i + 1 < n && AText.at(i + 1) == Quote) {
                result.append(Quote);
                i += 2;
                continue;
            }
            APos = i + 1;
            return result;
        }
        result.append(AText.at(i));
        ++i;
    }
    APos = n;
    return result;
}

} // namespace

QStringList SplitDelimitedText(const QString& AText, QChar ADelimiter)
{
    QStringList items;
    qsizetype n = AText.indexOf(QChar(0));
    if (n < 0)
        n = AText.size();
    const QString text = AText.left(n);
    qsizetype p = 0;
    auto skipBlanks = [&] {
        while (p < n && IsBlank(text.at(p)))
            ++p;
    };
    skipBlanks();
    while (p < n) {
        // Quotes count only at the start of an item, so ab"c stays one plain item. ExtractQuoted
        // moves p past at least the opening quote, which keeps the loop advancing.
        if (text.at(p) == Quote) {
            items.append(ExtractQuoted(text, p));
        } else {
            const qsizetype start = p;
            // The loop may take no characters when p is already at a delimiter; that is how "a,,b"
            // gets its empty middle item.
            while (p < n && !IsBlank(text.at(p)) && text.at(p) != ADelimiter)
                ++p;
            items.append(text.mid(start, p - start));
        }
        skipBlanks();
        if (p < n && text.at(p) == ADelimiter) {
            // The outer loop ends once p reaches n, so the empty item after a final delimiter is
            // added here. "a," gives two items; in "a, " the delimiter is not last and only "a"
            // results.
            if (p + 1 == n)
                items.append(QString());
            ++p;
            skipBlanks();
        }
    }
    return items;
}

QString QuotedStr(const QString& AText)
{
    QString s = AText;
    s.replace(Quote, QStringLiteral("\"\""));
    return Quote + s + Quote;
}

QString JoinDelimitedText(const QStringList& AItems, QChar ADelimiter)
{
    QString result;
    for (qsizetype i = 0; i < AItems.size(); ++i) {
        const QString& item = AItems.at(i);
        // An unquoted empty item would vanish: a list of one empty string would join to an empty
        // text, which splits into no items.
        bool quote = item.isEmpty();
        for (QChar c : item) {
            if (c.unicode() <= 32 || c == Quote || c == ADelimiter) {
                quote = true;
                break;
            }
        }
        if (i > 0)
            result.append(ADelimiter);
        result.append(quote ? QuotedStr(item) : item);
    }
    return result;
}
