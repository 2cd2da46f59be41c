// Ed25519 key pairs through libcrypto: generation, PEM files, signing and verification.
#include "common/Ed25519Key.h"

#include "common/NError.h"
#include "common/Sha256.h"
#include "platform/Files.h"

#include <QFile>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Wraps one libcrypto key object in a copyable class that makes, loads, stores and uses it.
// Loading reads the PEM text into memory, lets libcrypto parse it and checks the key type; saving
// runs the other way, through a memory BIO to a flushed file. The FPrivate flag set at
// construction decides whether Sign and SavePrivate work. Fail turns a failure into ENError with
// code -1, while Verify answers false and Id an empty string.
[[noreturn]] void Fail(const QString& AText)
{
    throw ENError(AText, -1);
}

// The bytes of a memory BIO.
QByteArray BioBytes(BIO* ABio)
{
    char* data = nullptr;
    const long size = BIO_get_mem_data(ABio, &data);
    // The bytes are copied out, so the result stays valid after the caller frees the BIO.
    return QByteArray(data, int(size));
}

// A key file's bytes, read through a descriptor that neither blocks on a special file nor follows
// a link planted in place of the file; the reason a file cannot be read is told with its name.
QByteArray ReadKeyFile(const QString& AFileName)
{
    const QByteArray name = QFile::encodeName(Platform::ToNativePath(AFileName));
    const auto fail = [&](int AError) {
        Fail(QStringLiteral("Не удалось прочитать файл ключа: ") + AFileName + QStringLiteral(" (")
             + (AError ? QString::fromLocal8Bit(std::strerror(AError)) : QStringLiteral("это не обычный файл")) + u')');
    };
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        fail(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int error = S_ISREG(st.st_mode) ? errno : 0;
        ::close(fd);
        fail(error);
    }
    // A key file is a few hundred bytes; anything far larger is no key.
    QByteArray bytes(64 * 1024, '\0');
    qsizetype done = 0;
    // read may return fewer bytes than asked, so the loop goes on until end of file or a full
    // buffer; EINTR only repeats the call.
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // close may change errno, so the cause is kept first.
            const int error = errno;
            ::close(fd);
            fail(error);
        }
        if (n == 0)
            break;
        done += n;
    }
    ::close(fd);
    bytes.truncate(done);
    return bytes;
}

// Writes ABytes to a new file of mode AMode (exclusive create unless AReplace), flushed.
void WriteKeyFile(const QString& AFileName, const QByteArray& ABytes, mode_t AMode, bool AReplace)
{
    const QByteArray name = QFile::encodeName(Platform::ToNativePath(AFileName));
    // Without AReplace, O_EXCL makes open fail when the name already exists; with it, O_TRUNC
    // empties the old file before writing.
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (AReplace ? O_TRUNC : O_EXCL);
    const int fd = ::open(name.constData(), flags, AMode);
    if (fd < 0)
        Fail(QStringLiteral("Не удалось создать файл ключа: ") + AFileName + QStringLiteral(" (")
             + QString::fromLocal8Bit(std::strerror(errno)) + u')');
    // open masks AMode with the umask and ignores it for an existing file. Under umask 077 a new
    // 0644 file would come out as 0600; fchmod sets the exact mode.
    bool ok = ::fchmod(fd, AMode) == 0;
    // Short writes continue from done; a write that returns zero or an error other than EINTR
    // clears ok and ends the loop.
    for (qsizetype done = 0; ok && done < ABytes.size();) {
        const ssize_t n = ::write(fd, ABytes.constData() + done, size_t(ABytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        done += n > 0 ? n : 0;
    }
    ok = ok && ::fsync(fd) == 0;
    // close stands first so that the descriptor is released even after an earlier failure, and its
    // own failure counts as well.
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        ::unlink(name.constData());
        Fail(QStringLiteral("Не удалось записать файл ключа: ") + AFileName);
    }
}

} // namespace

void TEd25519Key::TFree::operator()(evp_pkey_st* AKey) const
{
    EVP_PKEY_free(AKey);
}

// Takes ownership of AKey. Copies of the object share the one key, which TFree releases with the
// last of them.
TEd25519Key::TEd25519Key(evp_pkey_st* AKey, bool APrivate) : FKey(AKey, TFree()), FPrivate(APrivate) {}

TEd25519Key TEd25519Key::Generate()
{
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    if (!key)
        Fail(QStringLiteral("Не удалось создать ключ Ed25519"));
    return TEd25519Key(key, true);
}

TEd25519Key TEd25519Key::LoadPrivate(const QString& AFileName)
{
    const QByteArray pem = ReadKeyFile(AFileName);
    BIO* bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    // A PEM file may hold another kind of key, such as RSA, so the type is checked too.
    // EVP_PKEY_free accepts null, which covers a failed parse.
    if (!key || !EVP_PKEY_is_a(key, "ED25519")) {
        EVP_PKEY_free(key);
        Fail(QStringLiteral("Файл не содержит закрытого ключа Ed25519: ") + AFileName);
    }
    return TEd25519Key(key, true);
}

TEd25519Key TEd25519Key::LoadPublic(const QString& AFileName)
{
    const QByteArray pem = ReadKeyFile(AFileName);
    // Looked for before parsing so that the message can say which kind of file was given; the text
    // also matches an encrypted private key's header.
    if (pem.contains("PRIVATE KEY"))
        Fail(QStringLiteral("Файл содержит закрытый ключ, а нужен открытый: ") + AFileName);
    BIO* bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!key || !EVP_PKEY_is_a(key, "ED25519")) {
        EVP_PKEY_free(key);
        Fail(QStringLiteral("Файл не содержит открытого ключа Ed25519: ") + AFileName);
    }
    return TEd25519Key(key, false);
}

void TEd25519Key::SavePrivate(const QString& AFileName) const
{
    if (!FPrivate)
        Fail(QStringLiteral("Нет закрытого ключа для записи в ") + AFileName);
    BIO* bio = BIO_new(BIO_s_mem());
    const bool ok = PEM_write_bio_PrivateKey(bio, FKey.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
    QByteArray pem = ok ? BioBytes(bio) : QByteArray();
    BIO_free(bio);
    if (!ok)
        Fail(QStringLiteral("Не удалось записать файл ключа: ") + AFileName);
    WriteKeyFile(AFileName, pem, 0600, false);
    // Overwrites this copy of the secret text before its memory is released.
    pem.fill('\0');
}

void TEd25519Key::SavePublic(const QString& AFileName) const
{
    BIO* bio = BIO_new(BIO_s_mem());
    const bool ok = PEM_write_bio_PUBKEY(bio, FKey.get()) == 1;
    const QByteArray pem = ok ? BioBytes(bio) : QByteArray();
    BIO_free(bio);
    if (!ok)
        Fail(QStringLiteral("Не удалось записать файл ключа: ") + AFileName);
    WriteKeyFile(AFileName, pem, 0644, true);
}

QByteArray TEd25519Key::Sign(const QByteArray& AData) const
{
    if (!FPrivate)
        Fail(QStringLiteral("Подписать можно только закрытым ключом"));
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    QByteArray signature(64, '\0');
    // On input the room in the buffer, on output the bytes written; an Ed25519 signature has
    // exactly 64.
    size_t length = size_t(signature.size());
    // Ed25519 signs the message itself: no separate digest.
    const bool ok = context && EVP_DigestSignInit(context, nullptr, nullptr, nullptr, FKey.get()) == 1
                    && EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &length,
                                      reinterpret_cast<const unsigned char*>(AData.constData()), size_t(AData.size()))
                           == 1;
    EVP_MD_CTX_free(context);
    if (!ok || length != 64)
        Fail(QStringLiteral("Не удалось подписать данные ключом ") + Id());
    return signature;
}

bool TEd25519Key::Verify(const QByteArray& AData, const QByteArray& ASignature) const
{
    if (ASignature.size() != 64)
        return false;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    // No digest is named because Ed25519 hashes internally. Only a result of 1 counts: a wrong
    // signature and a library error both give false.
    const bool ok = context && EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, FKey.get()) == 1
                    && EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(ASignature.constData()), size_t(ASignature.size()),
                                        reinterpret_cast<const unsigned char*>(AData.constData()), size_t(AData.size()))
                           == 1;
    EVP_MD_CTX_free(context);
    return ok;
}

QString TEd25519Key::Id() const
{
    QByteArray raw(32, '\0');
    size_t length = size_t(raw.size());
    // The public half can be read from either kind of key, so both halves of a pair give the same
    // name.
    if (EVP_PKEY_get_raw_public_key(FKey.get(), reinterpret_cast<unsigned char*>(raw.data()), &length) != 1)
        return QString();
    raw.resize(qsizetype(length));
    return QString::fromLatin1(TSha256::Of(raw).left(8).toHex());
}
