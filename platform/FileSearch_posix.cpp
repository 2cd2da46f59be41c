// Searching a folder on POSIX with the system's wildcard rule ("*", "?", "*.", "x.*").
#include "platform/FileUnits_posix.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <memory>

namespace Platform {

using namespace FileUnits;

namespace {

// Matches folded code points: "*" any run, "?" one character or none at a "." or the end.
bool MatchFrom(const QList<uint>& AName, qsizetype ANamePos, const QList<uint>& AMask, qsizetype AMaskPos)
{
    while (AMaskPos < AMask.size()) {
        const uint m = AMask[AMaskPos];
        if (m == '*') {
            while (AMaskPos < AMask.size() && AMask[AMaskPos] == '*')
                ++AMaskPos;
            if (AMaskPos == AMask.size())
                return true;
            for (qsizetype i = ANamePos; i <= AName.size(); ++i)
                if (MatchFrom(AName, i, AMask, AMaskPos))
                    return true;
            return false;
        }
        if (m == '?') {
            if (ANamePos == AName.size() || AName[ANamePos] == '.') {
                ++AMaskPos; // matches nothing at a dot or the end of the name
                continue;
            }
            ++ANamePos;
            ++AMaskPos;
            continue;
        }
        if (ANamePos == AName.size()) {
            // A trailing "." in the mask matches the end of a name without extension.
            return m == '.' && AMaskPos == AMask.size() - 1;
        }
        if (AName[ANamePos] != m)
            return false;
        ++ANamePos;
        ++AMaskPos;
    }
    return ANamePos == AName.size();
}

} // namespace

bool MatchesWildcard(const QString& AName, const QString& AMask)
{
    if (AMask == QLatin1String("*") || AMask == QLatin1String("*.*"))
        return true;
    const QList<uint> name = AName.toCaseFolded().toUcs4();
    if (AMask == QLatin1String("*."))
        return !name.contains('.');
    QString maskText = AMask;
    const QList<uint> mask = maskText.toCaseFolded().toUcs4();
    if (MatchFrom(name, 0, mask, 0))
        return true;
    // "name.*" also matches "name" without extension.
    if (maskText.endsWith(QLatin1String(".*")))
        return MatchFrom(name, 0, mask.mid(0, mask.size() - 2), 0);
    return false;
}

QList<TSearchRec> FindFiles(const QString& AFolderAndMask, int AAttr)
{
    return FindFiles(AFolderAndMask, AAttr, nullptr);
}

QList<TSearchRec> FindFiles(const QString& AFolderAndMask, int AAttr, QList<QByteArray>* AUndecodable)
{
    QList<TSearchRec> result;
    const QString path = ToNativePath(AFolderAndMask);
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    QString folder = slash < 0 ? QStringLiteral(".") : path.left(slash + 1);
    QString mask = path.mid(slash + 1);
    if (mask.isEmpty())
        mask = QStringLiteral("*");
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(QFile::encodeName(folder).constData()), ::closedir);
    if (!dir)
        return result;
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    while (struct dirent* entry = ::readdir(dir.get())) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name == QLatin1String(".") || name == QLatin1String(".."))
            continue;
        if (!MatchesWildcard(name, mask))
            continue;
        if (QFile::encodeName(name) != QByteArray(entry->d_name)) {
            if (AUndecodable)
                AUndecodable->append(QByteArray(entry->d_name));
            continue;
        }
        // Looked up in the open folder: no walk of the whole path for every entry.
        struct stat st;
        if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, 0) != 0 && ::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        TSearchRec rec;
        rec.Name = name;
        rec.Attr = AttrFromStat(name, st);
        if ((rec.Attr & faDirectory) && !(AAttr & faDirectory))
            continue;
        rec.Size = S_ISDIR(st.st_mode) ? 0 : st.st_size;
        rec.Time = FromTimespec(st.st_mtim);
        IdentityFromStat(st, rec.Identity);
        rec.Regular = S_ISREG(st.st_mode);
        result.append(rec);
    }
    return result;
}

} // namespace Platform
