// SHA-256 of bytes that arrive piece by piece (OpenSSL's libcrypto does the hashing).
#pragma once

#include <QByteArray>
#include <QString>

struct evp_md_ctx_st;

// One running SHA-256. Not shared between threads while in use; moving it hands the state over.
class TSha256 {
public:
    // Raises Exception when libcrypto cannot set up the hash.
    TSha256();
    ~TSha256();
    TSha256(TSha256&& AOther) noexcept;
    TSha256& operator=(TSha256&& AOther) noexcept;
    TSha256(const TSha256&) = delete;
    TSha256& operator=(const TSha256&) = delete;

    void Add(const void* AData, qsizetype ASize);
    void Add(const QByteArray& ABytes) { Add(ABytes.constData(), ABytes.size()); }
    // Bytes added so far.
    qint64 Size() const { return FSize; }
    // The 32-byte digest of everything added; the hash starts again empty.
    QByteArray Final();

    // The digest of ABytes.
    static QByteArray Of(const QByteArray& ABytes);
    // The digest of a file's content read from start to end; false when it cannot be read.
    static bool OfFile(const QString& AFileName, QByteArray& ADigest, qint64* ASize = nullptr);

private:
    evp_md_ctx_st* FContext = nullptr;
    qint64 FSize = 0;
};
