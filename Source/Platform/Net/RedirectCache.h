// RedirectCache: the redirect targets that a transfer handle has seen, kept
// per request URL so that later requests of the same URL go straight to the
// latest target.
#pragma once

#include "Common/Array.h"
#include "Common/Link.h"
#include "Common/String.h"

namespace Tavro
{

class RedirectCache
{
public:
    // Targets kept for one URL; a URL that has this many follows no more.
    static const _dword _MAX_TARGETS = 8;

    RedirectCache();
    ~RedirectCache();

    RedirectCache(const RedirectCache&) = delete;
    RedirectCache& operator=(const RedirectCache&) = delete;

    // The latest target recorded for the URL (compared case-sensitively), or
    // the URL itself when it has none.
    StringPtr Lookup(StringPtr url) const;

    // Records the next target of the URL; false when the URL already has
    // _MAX_TARGETS targets, when the target is the URL itself or one of its
    // targets (the redirects run in a loop), or when no memory is left.
    bool Add(StringPtr url, StringPtr target);

    // The number of targets recorded for the URL.
    _dword GetTargetCount(StringPtr url) const;

    // Forgets the targets of the URL: its next request goes to the URL
    // itself. True when there were any.
    bool Forget(StringPtr url);

    // Forgets every entry.
    void Clear();

private:
    struct Entry : LinkNode<Entry>
    {
        String        mUrl;
        Array<String> mTargets;
    };

    Entry* Find(StringPtr url) const;

    Link<Entry> mEntries;
};

} // namespace Tavro
