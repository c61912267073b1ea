// ResourceCache: remembers, per resource type, which object stands for a
// resource name, so that a resource loaded once is found again by its full
// path in any spelling, or by its bare file name when the enabled manifest
// or the resource manager's search paths lead to the full one. It counts
// lookups and hits. The Kernel points at it while it lives. It takes no
// lock: its owner uses it from one thread.
#pragma once

#include "Common/Hash.h"
#include "Storage/IResourceCache.h"

namespace Tavro
{

class ResourceCache : public IResourceCache
{
public:
    // Enabled; stores itself as the Kernel's cache.
    ResourceCache();

    ResourceCache(const ResourceCache&) = delete;
    ResourceCache& operator=(const ResourceCache&) = delete;

    void Release() override;
    void SetEnabled(bool enabled) override { mEnabled = enabled ? 1 : 0; }
    bool IsEnabled() override { return mEnabled != 0; }
    uintptr_t Find(_dword type, StringPtr name) override;
    void Add(_dword type, StringPtr name, uintptr_t value) override;
    bool Remove(_dword type, StringPtr name) override;
    _dword GetCount() override;
    float GetHitRate() override;

    _dword GetRequests() const { return mRequests; }
    _dword GetHits() const { return mHits; }

protected:
    // Frees the tables (the values are not touched) and clears the Kernel's
    // pointer.
    ~ResourceCache() override;

private:
    typedef Hash<String, uintptr_t> Table;

    // The value of a canonical key in the type's table; false when absent.
    bool Lookup(_dword type, StringPtr key, uintptr_t& value) const;

    _byte  mEnabled;
    _dword mRequests;
    _dword mHits;
    Table* mTables[_MAX_RESCACHE];
};

} // namespace Tavro
