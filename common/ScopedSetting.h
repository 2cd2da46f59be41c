// TScopedSetting: replaces a process-wide setting for its own lifetime and puts the previous one
// back when it ends, also when an exception passes (tests and hosts override settings this way).
#pragma once

#include <utility>

// ASet installs a value and returns the one it replaced (RegisterCorbaConnectionFactory,
// SetCloseMainWindowProc, SetUnattendedReconnectPauseMs...).
template <typename TSet, typename TValue>
class TScopedSetting {
public:
    TScopedSetting(TSet ASet, TValue AValue) : FSet(std::move(ASet)), FPrevious(FSet(std::move(AValue))) {}
    ~TScopedSetting() { FSet(std::move(FPrevious)); }
    TScopedSetting(const TScopedSetting&) = delete;
    TScopedSetting& operator=(const TScopedSetting&) = delete;

private:
    TSet FSet;
    TValue FPrevious;
};

template <typename TSet, typename TValue>
TScopedSetting(TSet, TValue) -> TScopedSetting<TSet, TValue>;
