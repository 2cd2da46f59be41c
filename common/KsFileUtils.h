// Path normalisation and file checksums shared by the inventory, the engines and class loading.
#pragma once

#include <QString>
#include <QtGlobal>

class QIODevice;

// "/" -> "\", runs of "\\" after the first character collapse pairwise in one pass (so a leading
// "\\" of a network path survives), trailing "\" removed while the text is longer than one
// character. Empty stays empty.
QString NormalizeFileName(const QString& APath);
// Appends "\" unless the path is empty or already ends with one.
QString IncludeBackslash(const QString& APath);
// AFolder and ARelPath joined by one "\" (none added when AFolder ends in "\" or "/"); ARelPath
// alone when AFolder is empty.
QString JoinPath(const QString& AFolder, const QString& ARelPath);
// Continues the CRC-32 ACrc (0 to start) over ASize bytes: zlib's crc32 values (CRC-32/ISO-HDLC),
// folded with the processor's carry-less multiply where it has one.
quint32 UpdateCRC32(quint32 ACrc, const void* AData, qsizetype ASize);
// zlib CRC-32 of the device's whole content read in large blocks from its start; the
// position is restored. A null or empty device gives 0. Raises EFOpenError when the device
// cannot seek or read.
quint32 StreamCRC32(QIODevice* AStream);
// The CRC-32 of a regular file (a symlink is followed) read straight from its start to its end;
// false, and nothing raised, when it is missing, no regular file or cannot be read.
bool TryFileCRC32(const QString& AFileName, quint32& ACRC);
// CRC-32 of a file's content; other readers and writers are not locked out. Raises EFOpenError
// when the file cannot be opened or is not a regular file (a FIFO or a device is never read).
// Accepts "\" or "/" separators.
quint32 FileCRC32(const QString& AFileName);
