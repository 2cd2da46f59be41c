// The command-line switch list.
#include "startup/KsParamStr.h"

#include "common/DelimitedText.h"

namespace {

// Holds the command line as a list of items that the lookups scan from the front, so the first
// match wins. The view returned here points into AItem and must not outlive it.
QStringView NamePart(const QString& AItem)
{
    const qsizetype colon = AItem.indexOf(QLatin1Char(':'));
    return colon < 0 ? QStringView(AItem) : QStringView(AItem).left(colon);
}

} // namespace

QStringList& ParamList()
{
    // Created on first use, so it is ready whatever order static objects are initialized in.
    static QStringList list;
    return list;
}

void SetParamList(int argc, char** argv)
{
    QStringList items;
    for (int i = 1; i < argc; ++i)
        items.append(QString::fromUtf8(argv[i]));
    ParamList() = items;
}

void SetParamList(const QStringList& AItems)
{
    ParamList() = AItems;
}

bool ParamExists(const QString& ASwitch)
{
    for (const QString& item : ParamList()) {
        if (NamePart(item).compare(ASwitch, Qt::CaseInsensitive) == 0 || item.compare(ASwitch, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QString GetParamValue(const QString& ASwitch, const QString& ADefault)
{
    if (!ParamExists(ASwitch))
        return ADefault;
    for (const QString& item : ParamList()) {
        if (NamePart(item).compare(ASwitch, Qt::CaseInsensitive) == 0) {
            const qsizetype colon = item.indexOf(QLatin1Char(':'));
            // Cuts at the first colon only, so "/INI:C:\a.ini" gives "C:\a.ini".
            return colon < 0 ? QString() : item.mid(colon + 1);
        }
    }
    // Reached when ASwitch matched a whole item but no name: asking for "/A:b" with the item
    // "/A:b" gives an empty string, not ADefault.
    return QString();
}

void RemoveParam(const QString& ASwitch)
{
    QStringList& list = ParamList();
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list.at(i).compare(ASwitch, Qt::CaseInsensitive) == 0) {
            // Returns at once, since removal shifts the later items. Asking for "/INI" leaves
            // "/INI:x" in place.
            list.removeAt(i);
            return;
        }
    }
}

QString ParamsText()
{
    return JoinDelimitedText(ParamList(), QLatin1Char(' '));
}
