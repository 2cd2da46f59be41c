// The version block of a file: an ELF note (owner "KSVER") our build embeds in its programs
// and libraries. It carries the file version as two 32-bit words and string values such as
// "ProductName". A file without one has none.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

namespace Platform {

struct TVersionBlock {
    quint32 FileVersionMS = 0; // major << 16 | minor
    quint32 FileVersionLS = 0; // release << 16 | build
    QMap<QString, QString> Strings;
};

// Reads the raw block (the note's description) of any file without loading or running it: ELF32
// and ELF64 of either byte order, through its note sections or, without section headers, its
// note segments. The two version words are given little-endian whatever the file's byte order.
// False when there is none, the file cannot be read or is not a sound ELF file.
bool ReadVersionBlock(const QString& AFileName, QByteArray& ABlock);
// Decodes a raw block: the two words, then NUL-terminated UTF-8 key and value pairs ended by an
// empty key. False when it is malformed (short, a pair or the end missing, text not UTF-8).
bool ParseVersionBlock(const QByteArray& ABlock, TVersionBlock& AResult);

} // namespace Platform
