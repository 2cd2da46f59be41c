// Payload compression of task bodies and answers ("gzipv2" marker + one gzip member), and the list
// and grid text encodings that fetch tasks and their results use.
#pragma once

#include "platform/Exceptions.h"
#include <QByteArray>
#include <QIODevice>
#include <QVariant>

// A gzip stream that zlib could not read or write; the message is zlib's.
class EZDecompressionError : public Exception {
public:
    using Exception::Exception;
    QString ClassName() const override { return QStringLiteral("EZDecompressionError"); }
};
class EZCompressionError : public Exception {
public:
    using Exception::Exception;
    QString ClassName() const override { return QStringLiteral("EZCompressionError"); }
};

// The marker that precedes a compressed payload.
inline constexpr char GzipMarker[] = "gzipv2";
// Bodies longer than this are compressed by CompressRequest.
inline constexpr int CompressThreshold = 8192;
// A compressed payload may expand to GzipMaxRatio times its compressed size, at least to
// GzipMinLimit and never beyond GzipMaxSize; more is a compression bomb, not an answer.
inline constexpr qint64 GzipMaxRatio = 100;
inline constexpr qint64 GzipMinLimit = 16 * 1024 * 1024;
inline constexpr qint64 GzipMaxSize = 64 * 1024 * 1024;

// Replaces AData with the marker and a gzip member of its content when it is longer than 8192
// bytes; leaves shorter data unchanged.
void CompressRequest(QByteArray& AData);
// Always compresses: the marker followed by a gzip member of AData.
QByteArray CompressPayload(const QByteArray& AData);
// When AData starts with the marker, replaces it with the decompressed content without its
// trailing bytes 0..32; otherwise leaves it unchanged. Raises EZDecompressionError for a corrupt
// member and for one that expands beyond the bounds above (nothing of it is kept).
void DecompressBytes(QByteArray& AData);
// Reads a whole body from the start of AStream and decompresses it as DecompressBytes does.
void ReadResponse(QIODevice& AStream, QByteArray& AData);
// At most ACount bytes of the start of the content of the body in AStream, decompressed when it
// is compressed, without reading the rest of it or moving the stream. A compressed start that
// cannot be read gives what could be read (possibly nothing); ReadResponse reports the fault.
QByteArray ResponseStart(QIODevice& AStream, qsizetype ACount);

// List encoding of an array value for fetch tasks: elements as text, LF ";" "\" escaped with "\",
// joined with ";"; an empty, null or non-array value gives "emptyArray".
QString VarArrayToStr(const QVariant& AValue);
// Decodes a list text into ACount positions [0..ACount-1]; only ";" advances the index. Positions
// the text does not fill stay invalid (unassigned) QVariants.
QVariantList StrToVarList(const QString& AText, int ACount);
// Decodes a grid text (rows by LF, cells by ";") into AFieldCount columns of ARowCount rows: the
// result is indexed [field][row]. CR is dropped, "\" makes the next character literal.
QVariantList StrToVarGrid(const QString& AText, int AFieldCount, int ARowCount);
