// Harness: the "gzipv2" response reader. The input is taken both as it is and after the marker,
// so that the fuzzer reaches the gzip member without having to find the marker first.
#include "fuzz/FuzzTarget.h"

#include "server/compression/CompressionUtils.h"

#include <QBuffer>

KS_FUZZ_TARGET(gzip_response)
{
    QByteArray raw = Fuzz::Bytes(AData, ASize);
    Fuzz::Expect([&] {
        QBuffer buffer(&raw);
        buffer.open(QIODevice::ReadOnly);
        QByteArray data;
        ReadResponse(buffer, data);
    });
    Fuzz::Expect([&] {
        QByteArray data = QByteArray(GzipMarker) + raw;
        DecompressBytes(data);
    });
    return 0;
}
