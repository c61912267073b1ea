// A re-entrant critical-section lock that its owner can switch off.
#pragma once

#include <windows.h>

#include "Common/Types.h"

namespace Tavro
{

// The owner enables the lock, then initialises it; while it is disabled (or
// not yet initialised) entering and leaving do nothing. The thread that holds
// the lock may enter it again and must leave it as often as it entered.
class PlatformLock
{
public:
    PlatformLock();
    ~PlatformLock();

    PlatformLock(const PlatformLock&) = delete;
    PlatformLock& operator=(const PlatformLock&) = delete;

    void SetEnabled(bool enabled);
    bool IsEnabled() const;

    void Initialize();
    void Enter();
    void Leave();

private:
    bool IsActive() const;

    CRITICAL_SECTION mSection;
    _byte mEnabled;
    _byte mInitialized;
};

} // namespace Tavro
