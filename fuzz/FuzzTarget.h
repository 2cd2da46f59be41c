// One harness body compiled two ways: as libFuzzer's entry point in the fuzzing build, and as an
// entry of a table of named harnesses that the ordinary tests run the kept inputs through.
#pragma once

#include "platform/Exceptions.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>

using TFuzzTarget = int (*)(const uint8_t* AData, size_t ASize);

// Registers a harness under its name; returns true (used to run it at static initialisation).
bool RegisterFuzzTarget(const char* AName, TFuzzTarget ATarget);
// The harness of that name, or nullptr.
TFuzzTarget FindFuzzTarget(const QString& AName);

#ifdef KS_FUZZ_ENGINE
#define KS_FUZZ_TARGET(Name) extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
#else
#define KS_FUZZ_TARGET(Name)                                                                        \
    static int FuzzTarget_##Name(const uint8_t* AData, size_t ASize);                              \
    [[maybe_unused]] static const bool FuzzTargetRegistered_##Name = RegisterFuzzTarget(#Name, FuzzTarget_##Name); \
    static int FuzzTarget_##Name(const uint8_t* AData, size_t ASize)
#endif

namespace Fuzz {

inline QByteArray Bytes(const uint8_t* AData, size_t ASize)
{
    return QByteArray(reinterpret_cast<const char*>(AData), qsizetype(ASize));
}
// The input as the text a peer sends: UTF-8, invalid sequences replaced.
inline QString Text(const uint8_t* AData, size_t ASize)
{
    return QString::fromUtf8(reinterpret_cast<const char*>(AData), qsizetype(ASize));
}

// Runs AStep; the system's own exceptions are the expected answer to malformed input and are
// swallowed. Anything else (std::bad_alloc, std::out_of_range, a crash) is a finding.
template <typename F>
void Expect(F AStep)
{
    try {
        AStep();
    } catch (const Exception&) {
    }
}

// A private folder for a harness that writes files, made once per process; the boot log and the
// user's data and cache folders are moved inside it, so a run touches nothing of the user's.
inline const QString& RunFolder()
{
    static QTemporaryDir dir;
    static const bool set = [] {
        qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath(QStringLiteral("data"))));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(dir.filePath(QStringLiteral("cache"))));
        return true;
    }();
    (void)set;
    static const QString path = dir.path();
    return path;
}

} // namespace Fuzz
