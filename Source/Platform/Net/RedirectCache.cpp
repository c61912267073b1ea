// RedirectCache: redirect targets per request URL.
#include "Platform/Net/RedirectCache.h"

#include <new>

namespace Tavro
{

RedirectCache::RedirectCache()
{
}

RedirectCache::~RedirectCache()
{
    Clear();
}

// A linear scan with an exact, case-sensitive match; each URL has at most one entry, because Add
// makes a new entry only when Find returns none.
RedirectCache::Entry* RedirectCache::Find(StringPtr url) const
{
    for (Entry* entry = mEntries.GetHead(); entry != _null; entry = entry->mNext)
    {
        if (StringPtr(entry->mUrl).Equals(url))
            return entry;
    }
    return _null;
}

StringPtr RedirectCache::Lookup(StringPtr url) const
{
    Entry* entry = Find(url);
    // An entry can have no targets when the array Add that would have held its first target fails;
    // Lookup treats it as having none.
    if (entry == _null || entry->mTargets.GetLength() == 0)
        return url;
    return StringPtr(entry->mTargets.GetLast());
}

bool RedirectCache::Add(StringPtr url, StringPtr target)
{
    // A URL that redirects to itself is refused before any entry is made for it.
    if (url.Equals(target))
        return _false;
    Entry* entry = Find(url);
    if (entry == _null)
    {
        entry = new (std::nothrow) Entry();
        if (entry == _null)
            return _false;
        entry->mUrl.Assign(url);
        // New entries go at the tail, so the list keeps the order in which the URLs first came.
        mEntries.InsertAfter(entry, mEntries.GetTail());
    }
    if (entry->mTargets.GetLength() >= _MAX_TARGETS)
        return _false;
    // Example: with targets [B, C] recorded, adding B again returns false, which ends a redirect
    // loop.
    for (_dword i = 0; i < entry->mTargets.GetLength(); i++)
    {
        if (StringPtr(entry->mTargets[i]).Equals(target))
            return _false;
    }
    return entry->mTargets.Add(String(target)) != (_dword) -1;
}

_dword RedirectCache::GetTargetCount(StringPtr url) const
{
    Entry* entry = Find(url);
    return entry == _null ? 0 : entry->mTargets.GetLength();
}

bool RedirectCache::Forget(StringPtr url)
{
    Entry* entry = Find(url);
    if (entry == _null)
        return _false;
    // An entry without targets is still removed; it only makes the result false.
    bool had = entry->mTargets.GetLength() != 0;
    mEntries.Remove(entry);
    delete entry;
    return had;
}

void RedirectCache::Clear()
{
    // Each entry is unlinked before it is deleted, so the list never holds a freed node.
    while (Entry* entry = mEntries.GetHead())
    {
        mEntries.Remove(entry);
        delete entry;
    }
}

} // namespace Tavro
