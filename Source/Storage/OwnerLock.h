// Holds an archive's or stream's owner lock (the resource manager's) for one
// scope; a null lock is not taken.
#pragma once

#include "Platform/PlatformLock.h"

namespace Tavro
{

class OwnerLockScope
{
public:
    explicit OwnerLockScope(PlatformLock* lock) : mLock(lock)
    {
        if (mLock != _null)
            mLock->Enter();
    }
    ~OwnerLockScope()
    {
        if (mLock != _null)
            mLock->Leave();
    }

    OwnerLockScope(const OwnerLockScope&) = delete;
    OwnerLockScope& operator=(const OwnerLockScope&) = delete;

private:
    PlatformLock* mLock;
};

} // namespace Tavro
