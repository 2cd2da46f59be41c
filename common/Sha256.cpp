// SHA-256 of bytes that arrive piece by piece, through libcrypto's EVP interface.
#include "common/Sha256.h"

#include "platform/Exceptions.h"
#include "platform/Files.h"

#include <vector>

#include <openssl/evp.h>

namespace {

// Fetched once: an implicit fetch on every start of a hash costs more than hashing a small file.
const EVP_MD* Sha256Method()
{
    static EVP_MD* method = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return method;
}

} // namespace

TSha256::TSha256() : FContext(EVP_MD_CTX_new())
{
    if (!FContext || !Sha256Method() || EVP_DigestInit_ex(FContext, Sha256Method(), nullptr) != 1)
        throw Exception(QStringLiteral("SHA-256 is not available"));
}

TSha256::~TSha256()
{
    EVP_MD_CTX_free(FContext);
}

TSha256::TSha256(TSha256&& AOther) noexcept : FContext(AOther.FContext), FSize(AOther.FSize)
{
    AOther.FContext = nullptr;
}

TSha256& TSha256::operator=(TSha256&& AOther) noexcept
{
    std::swap(FContext, AOther.FContext);
    std::swap(FSize, AOther.FSize);
    return *this;
}

void TSha256::Add(const void* AData, qsizetype ASize)
{
    if (ASize <= 0)
        return;
    EVP_DigestUpdate(FContext, AData, size_t(ASize));
    FSize += ASize;
}

QByteArray TSha256::Final()
{
    QByteArray digest(32, '\0');
    unsigned int length = 0;
    EVP_DigestFinal_ex(FContext, reinterpret_cast<unsigned char*>(digest.data()), &length);
    EVP_DigestInit_ex(FContext, Sha256Method(), nullptr);
    FSize = 0;
    return digest;
}

QByteArray TSha256::Of(const QByteArray& ABytes)
{
    TSha256 hash;
    hash.Add(ABytes);
    return hash.Final();
}

bool TSha256::OfFile(const QString& AFileName, QByteArray& ADigest, qint64* ASize)
{
    // A FIFO or a device is never read: it could block or have no end.
    thread_local std::vector<char> buffer(1 << 20);
    TSha256 hash;
    if (!Platform::ReadRegularFile(AFileName, buffer.data(), qsizetype(buffer.size()),
                                   [&hash](const char* AData, qsizetype ASize) { hash.Add(AData, ASize); }))
        return false;
    if (ASize)
        *ASize = hash.Size();
    ADigest = hash.Final();
    return true;
}
