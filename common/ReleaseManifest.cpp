// Reading, writing and listing of a client image's release manifest.
#include "common/ReleaseManifest.h"

#include "common/NError.h"
#include "common/Sha256.h"
#include "platform/Files.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTimeZone>

#include <algorithm>

const QString TReleaseManifest::FileName = QStringLiteral("ksclient.manifest");
const QString TReleaseManifest::SignatureName = QStringLiteral("ksclient.manifest.sig");

namespace {

const QByteArray Magic = "KSCLIENT-MANIFEST ";

[[noreturn]] void Damaged(const QString& AWhat)
{
    throw ENError(QStringLiteral("Манифест выпуска поврежден: ") + AWhat, -1);
}

QString Exact(const QString& AName)
{
    return QString(AName).replace(u'/', u'\\');
}

// Whether the manifest can hold the name: relative, "\" between non-empty parts, no "." or "..",
// no drive, no control character and no "/".
bool ValidName(const QString& AName)
{
    if (AName.isEmpty() || AName.contains(u'/') || AName.contains(u':'))
        return false;
    for (const QChar c : AName)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return false;
    for (const QString& part : AName.split(u'\\'))
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    return true;
}

QString ExpiryText(const QDateTime& AExpires)
{
    return AExpires.toUTC().toString(Qt::ISODate);
}

bool ParseNumber(QByteArrayView AText, qint64& AValue)
{
    // Digits only: no sign, no blanks, no leading zero but for 0 itself.
    if (AText.isEmpty() || AText.size() > 18 || (AText.size() > 1 && AText[0] == '0'))
        return false;
    AValue = 0;
    for (const char c : AText) {
        if (c < '0' || c > '9')
            return false;
        AValue = AValue * 10 + (c - '0');
    }
    return true;
}

} // namespace

void TReleaseManifest::Add(const TManifestEntry& AEntry)
{
    if (!ValidName(AEntry.Name))
        throw ENError(QStringLiteral("Имя файла не может войти в манифест выпуска: ") + AEntry.Name, -1);
    const QString key = Folded(AEntry.Name);
    if (FIndex.contains(key))
        throw ENError(QStringLiteral("Файл указан в манифесте выпуска дважды: ") + AEntry.Name, -1);
    FIndex.insert(key, FFiles.size());
    FFiles.append(AEntry);
}

QString TReleaseManifest::Folded(const QString& AName)
{
    // Compatibility forms first (a fullwidth letter is its letter), then full case folding (the
    // long s is an s, the Kelvin sign a k), then once more, as folding can leave a form to fold.
    return Exact(AName)
        .normalized(QString::NormalizationForm_KC)
        .toCaseFolded()
        .normalized(QString::NormalizationForm_KC)
        .toCaseFolded();
}

bool TReleaseManifest::ParseRelease(QStringView AText, qint64& ARelease)
{
    const QByteArray latin = AText.toLatin1();
    return AText.size() == latin.size() && ParseNumber(latin, ARelease) && ARelease <= MaxRelease;
}

const TManifestEntry* TReleaseManifest::Find(const QString& AName) const
{
    const auto it = FIndex.constFind(Folded(AName));
    return it == FIndex.constEnd() || FFiles[*it].Name != Exact(AName) ? nullptr : &FFiles[*it];
}

const TManifestEntry* TReleaseManifest::Lookalike(const QString& AName) const
{
    const auto it = FIndex.constFind(Folded(AName));
    return it == FIndex.constEnd() || FFiles[*it].Name == Exact(AName) ? nullptr : &FFiles[*it];
}

bool TReleaseManifest::IsOwnFile(const QString& AName)
{
    return AName.compare(FileName, Qt::CaseInsensitive) == 0 || AName.compare(SignatureName, Qt::CaseInsensitive) == 0;
}

QByteArray TReleaseManifest::Text() const
{
    QList<const TManifestEntry*> sorted;
    for (const TManifestEntry& entry : FFiles)
        sorted << &entry;
    std::sort(sorted.begin(), sorted.end(), [](const TManifestEntry* A, const TManifestEntry* B) { return A->Name < B->Name; });
    QByteArray text = Magic + (Scope.isEmpty() ? "1" : "2") + "\nrelease " + QByteArray::number(Release) + '\n';
    if (Expires.isValid())
        text += "expires " + ExpiryText(Expires).toLatin1() + '\n';
    for (const QString& mask : Scope)
        text += "scope " + mask.toUtf8() + '\n';
    for (const TManifestEntry* entry : sorted)
        text += "file " + QByteArray::number(entry->Size) + ' ' + entry->Sha256.toHex() + ' ' + entry->Name.toUtf8() + '\n';
    return text;
}

TReleaseManifest TReleaseManifest::Parse(const QByteArray& AText)
{
    if (AText.size() > MaxTextSize)
        Damaged(QStringLiteral("слишком большой файл"));
    if (!AText.endsWith('\n'))
        Damaged(QStringLiteral("нет конца последней строки"));
    const QList<QByteArray> lines = AText.chopped(1).split('\n');
    TReleaseManifest manifest;
    qsizetype at = 0;
    const auto line = [&](qsizetype AIndex) { return QStringLiteral("строка %1").arg(AIndex + 1); };
    const QByteArray magic = lines.value(at++);
    if (magic != Magic + "1" && magic != Magic + "2")
        Damaged(QStringLiteral("неизвестный формат"));
    const bool scoped = magic.endsWith('2');
    const QByteArray release = lines.value(at);
    if (!release.startsWith("release ") || !ParseNumber(QByteArrayView(release).sliced(8), manifest.Release))
        Damaged(line(at));
    ++at;
    if (at < lines.size() && lines[at].startsWith("expires ")) {
        const QString text = QString::fromLatin1(lines[at].mid(8));
        const QDateTime expires = QDateTime::fromString(text, Qt::ISODate);
        if (!expires.isValid() || !text.endsWith(u'Z') || ExpiryText(expires) != text)
            Damaged(line(at));
        manifest.Expires = expires;
        ++at;
    }
    for (; scoped && at < lines.size() && lines[at].startsWith("scope "); ++at) {
        const QByteArray mask = lines[at].mid(6);
        const QString decoded = QString::fromUtf8(mask);
        if (decoded.toUtf8() != mask || !ValidName(decoded))
            Damaged(line(at));
        manifest.Scope << decoded;
    }
    if (scoped && manifest.Scope.isEmpty())
        Damaged(line(at));
    for (; at < lines.size(); ++at) {
        const QByteArray& l = lines[at];
        // "file <size> <64 hex> <name>"
        const qsizetype sizeEnd = l.indexOf(' ', 5);
        if (!l.startsWith("file ") || sizeEnd < 0 || l.size() < sizeEnd + 1 + 64 + 2 || l[sizeEnd + 65] != ' ')
            Damaged(line(at));
        TManifestEntry entry;
        const QByteArray hex = l.mid(sizeEnd + 1, 64);
        const bool hexOk = std::all_of(hex.begin(), hex.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
        const QByteArray name = l.mid(sizeEnd + 66);
        const QString decoded = QString::fromUtf8(name);
        if (!ParseNumber(QByteArrayView(l).sliced(5, sizeEnd - 5), entry.Size) || !hexOk || decoded.toUtf8() != name)
            Damaged(line(at));
        entry.Sha256 = QByteArray::fromHex(hex);
        entry.Name = decoded;
        if (!ValidName(entry.Name) || manifest.Find(entry.Name) || manifest.Lookalike(entry.Name))
            Damaged(line(at));
        manifest.Add(entry);
    }
    return manifest;
}

TReleaseManifest TReleaseManifest::OfFolder(const QString& AFolder)
{
    TReleaseManifest manifest;
    const QDir root(QDir(Platform::ToNativePath(AFolder)).absolutePath());
    if (!root.exists())
        throw ENError(QStringLiteral("Папка не найдена: ") + AFolder, -1);
    QDirIterator it(root.path(), QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString rel = root.relativeFilePath(path);
        if (rel.contains(u'\\'))
            throw ENError(QStringLiteral("Имя файла не может войти в манифест выпуска: ") + path, -1);
        const QString name = QString(rel).replace(u'/', u'\\');
        if (IsOwnFile(name) || name.endsWith(QLatin1String(".~new"), Qt::CaseInsensitive)
            || name.endsWith(QLatin1String(".~del"), Qt::CaseInsensitive))
            continue;
        TManifestEntry entry;
        entry.Name = name;
        if (!TSha256::OfFile(path, entry.Sha256, &entry.Size))
            throw ENError(QStringLiteral("Не удалось прочитать файл: ") + path, -1);
        manifest.Add(entry);
    }
    return manifest;
}
