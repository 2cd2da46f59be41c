// TMemIniFile: an INI file held in memory, section and key names compared without case.
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

// Sections keep their file order and each its lines; "name = value" lines are kept as
// "name=value", other lines of a section as they are; blank lines, ";" comments and lines before
// the first section are dropped. Nothing is written back to the file. Not shared between threads.
class TMemIniFile {
public:
    // Loads AFileName when it exists (a byte-order mark selects UTF-8 or UTF-16, otherwise valid
    // UTF-8 or the client code page); a missing file gives an empty object.
    explicit TMemIniFile(const QString& AFileName = QString());

    const QString& FileName() const { return FFileName; }
    // Replaces the whole content by the parsed lines of an INI text.
    void SetStrings(const QStringList& ALines);
    void SetText(const QString& AText);
    // The content as INI lines ("[section]", its lines, an empty line after each section).
    QStringList GetStrings() const;

    QStringList ReadSections() const;
    // The key names of a section, in order.
    QStringList ReadSection(const QString& ASection) const;
    // The lines of a section as they are held.
    QStringList ReadSectionValues(const QString& ASection) const;
    bool SectionExists(const QString& ASection) const;
    bool ValueExists(const QString& ASection, const QString& AIdent) const;

    QString ReadString(const QString& ASection, const QString& AIdent, const QString& ADefault) const;
    // The value as a decimal (or "0x" hexadecimal) integer; ADefault when absent or not a number.
    int ReadInteger(const QString& ASection, const QString& AIdent, int ADefault) const;
    // "0" is false, any other number true; ADefault when absent or not a number.
    bool ReadBool(const QString& ASection, const QString& AIdent, bool ADefault) const;
    // Replaces the key's value, or appends the key (and the section when missing).
    void WriteString(const QString& ASection, const QString& AIdent, const QString& AValue);
    void WriteInteger(const QString& ASection, const QString& AIdent, int AValue);
    void WriteBool(const QString& ASection, const QString& AIdent, bool AValue);

    void EraseSection(const QString& ASection);
    void DeleteKey(const QString& ASection, const QString& AIdent);

private:
    struct TSection {
        QString Name;
        QStringList Lines;
    };
    const TSection* Find(const QString& ASection) const;
    TSection* Find(const QString& ASection);
    static qsizetype IndexOfName(const QStringList& ALines, const QString& AIdent);

    QString FFileName;
    std::vector<TSection> FSections;
};
