// The merged client INI view.
#include "common/ClientIniParams.h"

#include "common/IniFiles.h"
#include "common/Utils.h"
#include "platform/CodePage.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"

#include <QCollator>
#include <QFile>
#include <QLocale>
#include <algorithm>
#include <optional>

namespace {

// Lines split at CR, LF or CRLF; a final line break gives no empty last line.
QStringList SplitLines(const QString& AText)
{
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = AText.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = AText.at(i);
        if (c != QLatin1Char('\r') && c != QLatin1Char('\n'))
            continue;
        lines.append(AText.mid(start, i - start));
        // CRLF counts as one break: in "a\r\nb" the index steps onto the LF and start lands on
        // "b". Without this an empty line would appear between the two.
        if (c == QLatin1Char('\r') && i + 1 < n && AText.at(i + 1) == QLatin1Char('\n'))
            ++i;
        start = i + 1;
    }
    if (start < n)
        lines.append(AText.mid(start));
    return lines;
}

// Lines kept sorted without regard to case by the Russian collation; a line equal to one already
// there is dropped.
class TSortedLines {
public:
    TSortedLines()
        : FCollator(QLocale(QLocale::Russian, QLocale::Russia))
    {
        FCollator.setCaseSensitivity(Qt::CaseInsensitive);
    }

    void Add(const QString& ALine)
    {
        // The binary search needs FLines already in collation order, which holds because every
        // insertion goes to the position found here.
        auto at = std::lower_bound(FLines.begin(), FLines.end(), ALine,
                                   [this](const QString& a, const QString& b) { return FCollator.compare(a, b) < 0; });
        // The first line not less than ALine is the only place to look for an equal one. The
        // earlier spelling stays: after "Url=A", a line "URL=a" is dropped, while "Url=B" is kept
        // beside it.
        if (at != FLines.end() && FCollator.compare(*at, ALine) == 0)
            return;
        FLines.insert(at, ALine);
    }
    void Add(const QStringList& ALines)
    {
        for (const QString& line : ALines)
            Add(line);
    }
    const QStringList& Lines() const { return FLines; }

private:
    QCollator FCollator;
    QStringList FLines;
};

// An empty optional means not built yet; an engaged optional with an empty list means built with
// nothing in it, and is not built again.
std::optional<QStringList>& View()
{
    static std::optional<QStringList> view;
    return view;
}

QString Lookup(const QStringList& ALines, const QString& AName)
{
    // The first match in list order wins, so on the sorted view the order decides between
    // duplicates. Lines without "=" are skipped, and only the first "=" separates: "A=b=c" gives
    // "b=c" for A.
    for (const QString& line : ALines) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq >= 0 && QStringView(line).left(eq).compare(AName, Qt::CaseInsensitive) == 0)
            return line.mid(eq + 1);
    }
    return QString();
}

const QStringList& BuildView()
{
    std::optional<QStringList>& view = View();
    if (view)
        return *view;
    view.emplace(); // from here on the view exists, also when reading the file fails below
    // The view is already engaged here, so a name assigned to IniFileName later has no effect
    // until ResetClientIniParams.
    if (IniFileName.isEmpty())
        return *view;

    QFile file(Platform::ToNativePath(IniFileName));
    if (!file.open(QIODevice::ReadOnly))
        throw EFOpenError(QStringLiteral("Cannot open file \"%1\". %2").arg(IniFileName, file.errorString()));
    const QStringList rawLines = SplitLines(Platform::DecodeLocalText(file.readAll()));

    TMemIniFile ini;
    ini.SetStrings(rawLines);
    TSortedLines lines;
    if (ini.ReadSections().isEmpty()) {
        lines.Add(rawLines);
    } else {
        lines.Add(ini.ReadSectionValues(QStringLiteral("COMMON")));
        lines.Add(ini.ReadSectionValues(QStringLiteral("SERVER")));
        // The mode is looked up in the merged lines, so COMMON and SERVER must be added first.
        // With "ServerMode=HTTP" in one and "ServerMode=CORBA" in the other, CORBA sorts first and
        // wins, whichever section holds it.
        QString mode = Lookup(lines.Lines(), QStringLiteral("ServerMode")).toUpper();
        // Adding the line as well as setting the mode lets a later lookup of ServerMode also
        // answer CORBA.
        if (mode.isEmpty() && ini.SectionExists(QStringLiteral("CORBA"))) {
            mode = QStringLiteral("CORBA");
            lines.Add(QStringLiteral("ServerMode=CORBA"));
        }
        if (!mode.isEmpty())
            lines.Add(ini.ReadSectionValues(mode));
    }
    *view = lines.Lines();
    return *view;
}

} // namespace

QString GetClientIniParam(const QString& AName)
{
    return Lookup(BuildView(), AName);
}

QString ClientIniValue(const TMemIniFile* AIniFile, const QString& ASection, const QString& AName)
{
    // A name absent from the given file gives an empty string, with no second try in the merged
    // view.
    return AIniFile ? AIniFile->ReadString(ASection, AName, QString()) : GetClientIniParam(AName);
}

QStringList ClientIniLines()
{
    return BuildView();
}

void ResetClientIniParams()
{
    // This destroys the list that references returned by BuildView point to, so none may be held
    // across the call.
    View().reset();
}
