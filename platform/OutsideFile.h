// Files that come from outside the program's control (a shared folder, a companion left by an
// earlier run, the installation's own small records): opened so that a special file cannot block
// the run and a link planted in place of the file is not followed, and checked on the opened
// descriptor, never by a second look at the name.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace Platform {

// Opens AFileName for reading without blocking and without following a link in its last part,
// and checks with fstat on the descriptor that it is a regular file. Returns the descriptor (the
// caller closes it) or -1 with AReason set to the system's reason in its words (for a file that
// is no regular file: "это не обычный файл"). ASize receives the size when not null.
int OpenOutsideFile(const QString& AFileName, QString& AReason, qint64* ASize = nullptr);

// Reads the whole of AFileName, opened as OpenOutsideFile does, while it is no larger than AMax
// bytes. False with AReason set when it cannot be opened or read, or is larger.
bool ReadOutsideFile(const QString& AFileName, qint64 AMax, QByteArray& ABytes, QString& AReason);

// Reads the whole of AFileName, opened as OpenOutsideFile does, in pieces handed to AConsume.
// False with AReason set when it cannot be opened or a read fails.
bool ReadOutsideFileInPieces(const QString& AFileName, const std::function<void(const char*, qsizetype)>& AConsume, QString& AReason);

// Writes ABytes to AFileName as a new file: whatever is at the name (a file or a planted link)
// is removed first, the file is created exclusively, without following a link, with mode
// AMode (the umask not applied), and written whole. False with AReason set when it fails (the
// part written is removed again).
bool WriteNewFile(const QString& AFileName, const QByteArray& ABytes, unsigned AMode, QString& AReason);

} // namespace Platform
