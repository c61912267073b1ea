#include "Platform/PlatformLock.h"

namespace Tavro
{

PlatformLock::PlatformLock() : mEnabled(_false), mInitialized(_false)
{
}

PlatformLock::~PlatformLock()
{
    // Only a section that was initialised may be deleted.
    if (mInitialized)
        DeleteCriticalSection(&mSection);
}

void PlatformLock::SetEnabled(bool enabled)
{
    mEnabled = enabled ? _true : _false;
}

bool PlatformLock::IsEnabled() const
{
    return mEnabled != _false;
}

void PlatformLock::Initialize()
{
    // A second initialisation would wipe a section that may be held.
    if (mInitialized)
        return;
    InitializeCriticalSection(&mSection);
    mInitialized = _true;
}

bool PlatformLock::IsActive() const
{
    return mEnabled && mInitialized;
}

void PlatformLock::Enter()
{
    if (IsActive())
        EnterCriticalSection(&mSection);
}

void PlatformLock::Leave()
{
    if (IsActive())
        LeaveCriticalSection(&mSection);
}

} // namespace Tavro
