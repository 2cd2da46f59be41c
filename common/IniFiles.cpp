// TMemIniFile: parsing, lookups and changes of an in-memory INI file.
#include "common/IniFiles.h"

#include "common/IntText.h"
#include "platform/CodePage.h"
#include "platform/Files.h"

#include <QFile>

namespace {

// Trims characters up to the blank, as the runtime's Trim does.
QString TrimBlanks(const QString& AText)
{
    qsizetype start = 0;
    qsizetype end = AText.size();
    // A text of blanks alone moves start up to end, so the second loop does nothing and the result
    // is empty.
    while (start < end && AText.at(start).unicode() <= 32)
        ++start;
    while (end > start && AText.at(end - 1).unicode() <= 32)
        --end;
    return AText.mid(start, end - start);
}

QString NameOf(const QString& ALine)
{
    const qsizetype eq = ALine.indexOf(QLatin1Char('='));
    return eq >= 0 ? ALine.left(eq) : QString();
}

} // namespace

TMemIniFile::TMemIniFile(const QString& AFileName) : FFileName(AFileName)
{
    if (AFileName.isEmpty())
        return;
    QFile file(Platform::ToNativePath(AFileName));
    // A file that exists but cannot be opened also leaves the object empty, without an error;
    // FFileName keeps the name either way.
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return;
    SetText(Platform::DecodeLocalText(file.readAll()));
}

void TMemIniFile::SetText(const QString& AText)
{
    QString text = AText;
    // CR LF goes first: with the lone CR replaced first, each CR LF pair would become two line
    // ends.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    SetStrings(text.split(QLatin1Char('\n')));
}

void TMemIniFile::SetStrings(const QStringList& ALines)
{
    FSections.clear();
    // Points into an element of FSections, which push_back may move; it is set again right after
    // each push_back, before its next use.
    QStringList* current = nullptr;
    for (const QString& raw : ALines) {
        const QString s = TrimBlanks(raw);
        if (s.isEmpty() || s.startsWith(QLatin1Char(';')))
            continue;
        // Tested before the search for "=", so "[a=b]" opens a section named "a=b".
        if (s.size() >= 2 && s.startsWith(QLatin1Char('[')) && s.endsWith(QLatin1Char(']'))) {
            const QString name = TrimBlanks(s.mid(1, s.size() - 2));
            // A repeated header continues the section already held, so its lines follow the
            // earlier ones under the first spelling of the name.
            TSection* section = Find(name);
            if (!section) {
                FSections.push_back({name, {}});
                section = &FSections.back();
            }
            current = &section->Lines;
            continue;
        }
        if (!current)
            continue;
        // Only the first "=" splits the line: "path = a=b" is kept as "path=a=b". The lookups rely
        // on there being no blanks around the name.
        const qsizetype eq = s.indexOf(QLatin1Char('='));
        if (eq >= 0)
            current->append(TrimBlanks(s.left(eq)) + QLatin1Char('=') + TrimBlanks(s.mid(eq + 1)));
        else
            current->append(s);
    }
}

QStringList TMemIniFile::GetStrings() const
{
    QStringList lines;
    for (const TSection& section : FSections) {
        lines << QLatin1Char('[') + section.Name + QLatin1Char(']');
        lines << section.Lines;
        // SetStrings skips this separator, so the result can be parsed back into the same
        // sections.
        lines << QString();
    }
    return lines;
}

// The pointer leads into FSections and holds only until a section is added or erased.
const TMemIniFile::TSection* TMemIniFile::Find(const QString& ASection) const
{
    for (const TSection& section : FSections)
        if (section.Name.compare(ASection, Qt::CaseInsensitive) == 0)
            return &section;
    return nullptr;
}

TMemIniFile::TSection* TMemIniFile::Find(const QString& ASection)
{
    // as_const picks the const overload; without it this function would call itself without end.
    return const_cast<TSection*>(std::as_const(*this).Find(ASection));
}

qsizetype TMemIniFile::IndexOfName(const QStringList& ALines, const QString& AIdent)
{
    for (qsizetype i = 0; i < ALines.size(); ++i) {
        const qsizetype eq = ALines.at(i).indexOf(QLatin1Char('='));
        // Lines without "=" are no keys. With a duplicate key the first line wins, for reading,
        // writing and deleting alike.
        if (eq >= 0 && QStringView(ALines.at(i)).left(eq).compare(AIdent, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

QStringList TMemIniFile::ReadSections() const
{
    QStringList names;
    for (const TSection& section : FSections)
        names << section.Name;
    return names;
}

QStringList TMemIniFile::ReadSection(const QString& ASection) const
{
    QStringList names;
    if (const TSection* section = Find(ASection))
        for (const QString& line : section->Lines)
            if (line.contains(QLatin1Char('=')))
                names << NameOf(line);
    return names;
}

QStringList TMemIniFile::ReadSectionValues(const QString& ASection) const
{
    const TSection* section = Find(ASection);
    return section ? section->Lines : QStringList();
}

bool TMemIniFile::SectionExists(const QString& ASection) const { return Find(ASection) != nullptr; }

bool TMemIniFile::ValueExists(const QString& ASection, const QString& AIdent) const
{
    const TSection* section = Find(ASection);
    return section && IndexOfName(section->Lines, AIdent) >= 0;
}

QString TMemIniFile::ReadString(const QString& ASection, const QString& AIdent, const QString& ADefault) const
{
    const TSection* section = Find(ASection);
    const qsizetype i = section ? IndexOfName(section->Lines, AIdent) : -1;
    if (i < 0)
        return ADefault;
    const QString& line = section->Lines.at(i);
    return line.mid(line.indexOf(QLatin1Char('=')) + 1);
}

int TMemIniFile::ReadInteger(const QString& ASection, const QString& AIdent, int ADefault) const
{
    // The empty default does not parse as a number, so a missing key and an unreadable or too
    // large value all end in ADefault; "$1F" gives 31.
    return StrToIntDef(ReadString(ASection, AIdent, QString()), ADefault, TIntForm::Runtime);
}

bool TMemIniFile::ReadBool(const QString& ASection, const QString& AIdent, bool ADefault) const
{
    // Words are no numbers: "true" gives ADefault, while "-1" gives true.
    return ReadInteger(ASection, AIdent, ADefault ? 1 : 0) != 0;
}

void TMemIniFile::WriteString(const QString& ASection, const QString& AIdent, const QString& AValue)
{
    TSection* section = Find(ASection);
    // A missing section is added at the end under the caller's spelling.
    if (!section) {
        FSections.push_back({ASection, {}});
        section = &FSections.back();
    }
    // The whole line is replaced, so the key takes on AIdent's spelling; AValue is kept untrimmed,
    // unlike a parsed value.
    const QString line = AIdent + QLatin1Char('=') + AValue;
    const qsizetype i = IndexOfName(section->Lines, AIdent);
    if (i >= 0)
        section->Lines[i] = line;
    else
        section->Lines.append(line);
}

void TMemIniFile::WriteInteger(const QString& ASection, const QString& AIdent, int AValue)
{
    WriteString(ASection, AIdent, QString::number(AValue));
}

void TMemIniFile::WriteBool(const QString& ASection, const QString& AIdent, bool AValue)
{
    WriteString(ASection, AIdent, AValue ? QStringLiteral("1") : QStringLiteral("0"));
}

void TMemIniFile::EraseSection(const QString& ASection)
{
    std::erase_if(FSections, [&](const TSection& ASectionItem) { return ASectionItem.Name.compare(ASection, Qt::CaseInsensitive) == 0; });
}

void TMemIniFile::DeleteKey(const QString& ASection, const QString& AIdent)
{
    // A missing section or key is no error and changes nothing.
    if (TSection* section = Find(ASection)) {
        const qsizetype i = IndexOfName(section->Lines, AIdent);
        if (i >= 0)
            section->Lines.removeAt(i);
    }
}
