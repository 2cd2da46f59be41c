// Ed25519 key pairs of a client image's publisher: made, stored as PEM files, used to sign and to
// verify (OpenSSL's libcrypto does the cryptography).
#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

struct evp_pkey_st;

// One Ed25519 key: a private key (which can also verify) or a public one. Errors raise ENError
// (-1) with a Russian sentence that names the file.
class TEd25519Key {
public:
    // A new private key from the system's random source.
    static TEd25519Key Generate();
    // A private key from a PEM file (PKCS#8, unencrypted).
    static TEd25519Key LoadPrivate(const QString& AFileName);
    // A public key from a PEM file (SubjectPublicKeyInfo); a private key file is refused, so that a
    // secret never ends up on a client by mistake.
    static TEd25519Key LoadPublic(const QString& AFileName);

    // Writes the private key as PEM to a new file created with mode 0600; an existing file is
    // never overwritten. The key itself is never written anywhere else.
    void SavePrivate(const QString& AFileName) const;
    // Writes the public half as PEM (mode 0644), replacing an older file.
    void SavePublic(const QString& AFileName) const;

    bool IsPrivate() const { return FPrivate; }
    // The 64-byte signature of AData. Raises for a public key.
    QByteArray Sign(const QByteArray& AData) const;
    // True when ASignature is this key's signature of AData.
    bool Verify(const QByteArray& AData, const QByteArray& ASignature) const;
    // A short name of the public key for messages: the first 8 bytes of the SHA-256 of its raw
    // 32 bytes, in hexadecimal.
    QString Id() const;

private:
    struct TFree {
        void operator()(evp_pkey_st* AKey) const;
    };
    TEd25519Key(evp_pkey_st* AKey, bool APrivate);
    std::shared_ptr<evp_pkey_st> FKey;
    bool FPrivate = false;
};
