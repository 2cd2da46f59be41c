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

// Reads the raw block of any file without loading it; false when there is none or the file
// cannot be read.
bool ReadVersionBlock(const QString& AFileName, QByteArray& ABlock);
// Decodes a raw block; false when it is malformed.
bool ParseVersionBlock(const QByteArray& ABlock, TVersionBlock& AResult);

} // namespace Platform
