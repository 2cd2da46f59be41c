// The process's ORB inside the component: started with the settings the ORB provider gave, shared
// by the service proxies, destroyed when the last of them lets it go.
#pragma once

#include <omniORB4/CORBA.h>

#include <QString>

struct TOrbSettings {
    int TraceLevel = 1;
    bool UseSSL = false;
    QString CAFile;
    QString CertificateFile;
    QString KeyFile;
    QString KeyPassword;

    bool operator==(const TOrbSettings&) const = default;
};

class TOrbRuntime;

// One user's hold on the running ORB; the ORB is destroyed when the last hold is dropped.
class TOrbRef {
public:
    TOrbRef() = default;
    TOrbRef(TOrbRef&& AOther) noexcept : FRuntime(std::exchange(AOther.FRuntime, nullptr)) {}
    TOrbRef& operator=(TOrbRef&& AOther) noexcept;
    TOrbRef(const TOrbRef&) = delete;
    TOrbRef& operator=(const TOrbRef&) = delete;
    ~TOrbRef() { Reset(); }

    // The running ORB when its settings are the pending ones, else a new ORB started with the
    // pending settings. Raises EOleSysError when an ORB with other settings is still held, or
    // when the ORB cannot start (for SSL: a file that cannot be read, a key that does not open;
    // the message never holds the key password). Thread-safe.
    static TOrbRef Acquire();
    // The settings the next ORB starts with (the ORB provider gives them). Thread-safe.
    static TOrbSettings PendingSettings();
    static void SetPendingSettings(const TOrbSettings& ASettings);

    explicit operator bool() const { return FRuntime != nullptr; }
    CORBA::ORB_ptr Orb() const;
    bool UseSSL() const;
    void Reset();

private:
    explicit TOrbRef(TOrbRuntime* ARuntime) : FRuntime(ARuntime) {}
    TOrbRuntime* FRuntime = nullptr;
};
