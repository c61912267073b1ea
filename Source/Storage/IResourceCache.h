// IResourceCache: for each of 16 resource types, the object (a pointer-sized
// handle the cache does not own) that stands for a resource name. Operations
// in slot order.
#pragma once

#include <cstdint>

#include "Common/String.h"
#include "Common/Types.h"

namespace Tavro
{

class IResourceCache
{
public:
    // Resource types run from 0 to _MAX_RESCACHE - 1.
    static const _dword _MAX_RESCACHE = 16;

    virtual void Release() = 0;
    virtual void SetEnabled(bool enabled) = 0;
    virtual bool IsEnabled() = 0;
    // The value stored under the name, found by any form of it; 0 when none.
    virtual uintptr_t Find(_dword type, StringPtr name) = 0;
    virtual void Add(_dword type, StringPtr name, uintptr_t value) = 0;
    virtual bool Remove(_dword type, StringPtr name) = 0;
    virtual _dword GetCount() = 0;
    // Hits per request; 0 before the first request.
    virtual float GetHitRate() = 0;

protected:
    virtual ~IResourceCache() {}
};

} // namespace Tavro
