// The process's ORB: one at a time, started on first use with the pending settings (SSL through
// omniORB's SSL transport with a context of our own), destroyed when no proxy holds it.
#include "srvlink/OrbRuntime.h"

#include "platform/com/Com.h"

#include <omniORB4/sslContext.h>
#include <openssl/err.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// The files and password the SSL context reads; a base of the context, so that they exist before
// omniORB's context takes pointers to them.
struct TSslFiles {
    std::string CA, Certificate, Key, Password;
    QString Failure; // what could not be read, for the caller's message
};

} // namespace

// omniORB's context with the certificate and the key in files of their own, and failures
// described without the password.
class TSslContext : private TSslFiles, public sslContext {
public:
    explicit TSslContext(const TOrbSettings& ASettings)
        : TSslFiles{ASettings.CAFile.toStdString(), ASettings.CertificateFile.toStdString(),
                    (ASettings.KeyFile.isEmpty() ? ASettings.CertificateFile : ASettings.KeyFile).toStdString(),
                    ASettings.KeyPassword.toStdString(), QString()},
          sslContext(TSslFiles::CA.c_str(), TSslFiles::Key.c_str(), TSslFiles::Password.c_str())
    {
    }
    ~TSslContext() override
    {
        // The password does not stay in freed memory.
        std::fill(TSslFiles::Password.begin(), TSslFiles::Password.end(), '\0');
    }
    const QString& Failure() const { return TSslFiles::Failure; }

protected:
    void set_CA() override
    {
        if (SSL_CTX_load_verify_locations(get_SSL_CTX(), TSslFiles::CA.c_str(), nullptr) != 1)
            Fail(QStringLiteral("Не удалось прочитать сертификаты центров сертификации из файла '%1'.").arg(QString::fromStdString(TSslFiles::CA)));
        SSL_CTX_set_verify_depth(get_SSL_CTX(), 9);
    }
    void set_certificate() override
    {
        if (SSL_CTX_use_certificate_chain_file(get_SSL_CTX(), TSslFiles::Certificate.c_str()) != 1)
            Fail(QStringLiteral("Не удалось прочитать сертификат из файла '%1'.").arg(QString::fromStdString(TSslFiles::Certificate)));
    }
    void set_privatekey() override
    {
        SSL_CTX* ctx = get_SSL_CTX();
        SSL_CTX_set_default_passwd_cb(ctx, &PasswordCallback);
        SSL_CTX_set_default_passwd_cb_userdata(ctx, this);
        if (SSL_CTX_use_PrivateKey_file(ctx, TSslFiles::Key.c_str(), SSL_FILETYPE_PEM) != 1)
            Fail(QStringLiteral("Не удалось открыть закрытый ключ из файла '%1' (файл не читается или пароль ключа неверен).")
                     .arg(QString::fromStdString(TSslFiles::Key)));
        if (SSL_CTX_check_private_key(ctx) != 1)
            Fail(QStringLiteral("Закрытый ключ из файла '%1' не подходит к сертификату.").arg(QString::fromStdString(TSslFiles::Key)));
    }

private:
    [[noreturn]] void Fail(const QString& AMessage)
    {
        ERR_clear_error();
        TSslFiles::Failure = AMessage;
        throw CORBA::INITIALIZE(0, CORBA::COMPLETED_NO);
    }
    static int PasswordCallback(char* ABuffer, int ASize, int, void* AContext)
    {
        const std::string& password = static_cast<TSslContext*>(AContext)->TSslFiles::Password;
        if (ASize <= 0 || password.size() >= size_t(ASize))
            return 0;
        std::copy(password.begin(), password.end(), ABuffer);
        return int(password.size());
    }
};

class TOrbRuntime {
public:
    TOrbSettings Settings;
    CORBA::ORB_var Orb;
    TSslContext* Ssl = nullptr;
    int Users = 0;
};

namespace {

std::mutex Lock;
TOrbSettings Pending;
TOrbRuntime* Running = nullptr;

// The ORB's messages go to standard error, except its note that SSL is off when no SSL was asked for.
void OrbLog(const char* AMessage)
{
    if (std::strstr(AMessage, "SSL transport disabled"))
        return;
    std::fputs(AMessage, stderr);
}

TOrbRuntime* Start(const TOrbSettings& ASettings)
{
    omniORB::setLogFunction(&OrbLog);
    auto runtime = std::make_unique<TOrbRuntime>();
    runtime->Settings = ASettings;
    const std::string trace = std::to_string(qBound(0, ASettings.TraceLevel, 10));
    // Answers of update tasks may be large; the default limit of 2 MB is too small for them.
    const char* options[][2] = {{"traceLevel", trace.c_str()}, {"giopMaxMsgSize", "268435456"}, {nullptr, nullptr}};
    if (ASettings.UseSSL) {
        if (ASettings.CAFile.isEmpty() || ASettings.CertificateFile.isEmpty())
            throw EOleSysError(QStringLiteral("Для соединения по SSL не заданы файл центров сертификации и сертификат клиента."), E_INVALIDARG);
        runtime->Ssl = new TSslContext(ASettings);
    }
    sslContext::singleton = runtime->Ssl;
    try {
        int argc = 0;
        char* argv[] = {nullptr};
        runtime->Orb = CORBA::ORB_init(argc, argv, "omniORB4", options);
    } catch (const CORBA::SystemException& e) {
        const QString failure = runtime->Ssl ? runtime->Ssl->Failure() : QString();
        sslContext::singleton = nullptr;
        delete runtime->Ssl;
        throw EOleSysError(failure.isEmpty() ? QStringLiteral("Не удалось запустить ORB: %1.").arg(QString::fromLatin1(e._name())) : failure,
                           E_FAIL);
    }
    return runtime.release();
}

void Stop(TOrbRuntime* ARuntime)
{
    try {
        ARuntime->Orb->destroy();
    } catch (...) {
        // An ORB that fails to stop is left as it is; the next one starts afresh.
    }
    if (sslContext::singleton == ARuntime->Ssl) {
        sslContext::singleton = nullptr;
        delete ARuntime->Ssl;
    }
    delete ARuntime;
}

} // namespace

TOrbRef& TOrbRef::operator=(TOrbRef&& AOther) noexcept
{
    if (this != &AOther) {
        Reset();
        FRuntime = std::exchange(AOther.FRuntime, nullptr);
    }
    return *this;
}

TOrbRef TOrbRef::Acquire()
{
    std::lock_guard guard(Lock);
    if (Running) {
        if (!(Running->Settings == Pending))
            throw EOleSysError(QStringLiteral("ORB уже работает с другими параметрами соединения; новые вступят в силу, когда будут освобождены все службы."),
                               E_UNEXPECTED);
    } else {
        Running = Start(Pending);
    }
    ++Running->Users;
    return TOrbRef(Running);
}

TOrbSettings TOrbRef::PendingSettings()
{
    std::lock_guard guard(Lock);
    return Pending;
}

void TOrbRef::SetPendingSettings(const TOrbSettings& ASettings)
{
    std::lock_guard guard(Lock);
    Pending = ASettings;
}

CORBA::ORB_ptr TOrbRef::Orb() const { return FRuntime->Orb.in(); }
bool TOrbRef::UseSSL() const { return FRuntime->Settings.UseSSL; }

void TOrbRef::Reset()
{
    TOrbRuntime* runtime = std::exchange(FRuntime, nullptr);
    if (!runtime)
        return;
    std::lock_guard guard(Lock);
    if (--runtime->Users == 0) {
        if (Running == runtime)
            Running = nullptr;
        Stop(runtime);
    }
}
