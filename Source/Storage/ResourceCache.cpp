// The resource cache's tables and lookups.
#include "Storage/ResourceCache.h"

#include <new>

#include "Common/Kernel.h"
#include "Common/Log.h"
#include "Common/Path.h"
#include "Storage/IResourceManager.h"
#include "Storage/ResourceKey.h"
#include "Storage/ResourceManifest.h"

namespace Tavro
{

static const _dword _NAME_CHARS = ResourceKey::_NAME_CHARS;

// Whether the type is one of ours; reported (at the caller's place) when not.
static bool CheckType(_dword type, int line)
{
    if (type < IResourceCache::_MAX_RESCACHE)
        return true;
    ReportAssertion(L"restype < _MAX_RESCACHE", L"Source\\Storage\\ResourceCache", line);
    return false;
}

ResourceCache::ResourceCache() : mEnabled(1), mRequests(0), mHits(0)
{
    for (_dword i = 0; i < _MAX_RESCACHE; i++)
        mTables[i] = _null;
    // The destructor clears the Kernel's pointer only when it still points at this cache, so a
    // cache registered later stays hooked.
    Kernel::GetInstance()->mResourceCache = this;
}

ResourceCache::~ResourceCache()
{
    for (_dword i = 0; i < _MAX_RESCACHE; i++)
        delete mTables[i];
    if (Kernel::GetInstance()->mResourceCache == this)
        Kernel::GetInstance()->mResourceCache = _null;
}

void ResourceCache::Release()
{
    // The destructor is protected, so Release is the way to end a cache.
    delete this;
}

bool ResourceCache::Lookup(_dword type, StringPtr key, uintptr_t& value) const
{
    // Callers check the type with CheckType first. A type with no table yet has nothing cached.
    if (mTables[type] == _null)
        return false;
    Table::Iterator it = mTables[type]->Find(key);
    if (!it)
        return false;
    value = it.GetValue();
    return true;
}

uintptr_t ResourceCache::Find(_dword type, StringPtr name)
{
    if (!CheckType(type, 41) || mEnabled == 0)
        return 0;
    // Requests are counted before the length check, so a name that is too long lowers the hit
    // rate. GetHitRate gives hits over requests; for example, 3 hits out of 4 requests gives 0.75.
    mRequests++;
    uintptr_t value = 0;
    if (name.Length() >= _NAME_CHARS)
        return 0;
    wchar_t key[_NAME_CHARS];
    Path::MakeCanonicalPath(key, _NAME_CHARS, name);
    if (Lookup(type, key, value))
        return mHits++, value;
    // The canonical key as given is tried first, and a name with a directory stops there. A bare
    // name then goes through the enabled manifest's mapping alone, or else is joined to each
    // search path from the last to the first, and the first hit wins.
    if (Path::HasDirectory(key))
        return 0;

    ResourceManifest* manifest = ResourceManifest::GetCurrent();
    if (manifest != _null && manifest->IsEnabled())
    {
        String mapped = manifest->GetMappedName(StringPtr(key));
        if (mapped.Length() == 0 || mapped.Length() >= _NAME_CHARS)
            return 0;
        Path::MakeCanonicalPath(key, _NAME_CHARS, mapped);
        if (!Lookup(type, key, value))
            return 0;
        return mHits++, value;
    }
    IResourceManager* manager = Kernel::GetResourceManager();
    if (manager == _null)
        return 0;
    for (_dword i = manager->GetSearchPathCount(); i-- > 0;)
    {
        wchar_t candidate[_NAME_CHARS];
        Path::CombinePath(candidate, _NAME_CHARS, manager->GetSearchPath(i), name);
        if (Lookup(type, candidate, value))
            return mHits++, value;
    }
    // 0 is the answer for every miss, so a stored value of 0 reads the same as absent.
    return 0;
}

void ResourceCache::Add(_dword type, StringPtr name, uintptr_t value)
{
    if (!CheckType(type, 108) || mEnabled == 0 || name.Length() >= _NAME_CHARS)
        return;
    if (mTables[type] == _null)
        mTables[type] = new (std::nothrow) Table(397);
    if (mTables[type] == _null)
        return;
    wchar_t key[_NAME_CHARS];
    Path::MakeCanonicalPath(key, _NAME_CHARS, name);
    Table::Iterator it = mTables[type]->Find(StringPtr(key));
    // A name that is already present gets the new value in place.
    if (!it)
        it = mTables[type]->Insert(String(key));
    if (it)
        it.GetValue() = value;
}

bool ResourceCache::Remove(_dword type, StringPtr name)
{
    // Remove works even while the cache is disabled; it only needs the type's table to exist.
    if (!CheckType(type, 132) || mTables[type] == _null || name.Length() >= _NAME_CHARS)
        return false;
    wchar_t key[_NAME_CHARS];
    Path::MakeCanonicalPath(key, _NAME_CHARS, name);
    return mTables[type]->Remove(StringPtr(key));
}

_dword ResourceCache::GetCount()
{
    _dword count = 0;
    for (_dword i = 0; i < _MAX_RESCACHE; i++)
        count += mTables[i] != _null ? mTables[i]->GetCount() : 0;
    return count;
}

float ResourceCache::GetHitRate()
{
    return mRequests == 0 ? 0.0f : (float) mHits / (float) mRequests;
}

} // namespace Tavro
