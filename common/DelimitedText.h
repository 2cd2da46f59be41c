// The runtime's delimited-text rule for string lists (non-strict delimiter, '"' as quote), used
// wherever a list arrives as one text: library masks, share paths, name=value lists, tree paths.
#pragma once

#include <QChar>
#include <QString>
#include <QStringList>

// Splits AText into items. Items end at ADelimiter, and also at blanks and control characters
// (#1..' ') unless quoted; such characters around items are dropped. An item that starts with
// '"' runs to the matching '"' (a doubled '"' inside is one '"'; an unterminated one runs to the
// end); text right after the closing quote starts a new item. A quote inside an item is an
// ordinary character. Two delimiters in a row give an empty item; a delimiter that is the very
// last character gives a trailing empty item, but one followed only by blanks does not. An
// empty or all-blank text gives no items. A NUL ends the text.
QStringList SplitDelimitedText(const QString& AText, QChar ADelimiter);

// Joins items with ADelimiter; an item that is empty or holds a blank, a control character,
// '"' or the delimiter is quoted with inner quotes doubled, so SplitDelimitedText restores it.
QString JoinDelimitedText(const QStringList& AItems, QChar ADelimiter);

// '"' + text with every '"' doubled + '"'.
QString QuotedStr(const QString& AText);
