// ResourceKey: the 128-bit key under which pack files, manifests and
// resource lists file a resource.
//
// A name that begins with "<" is a written key: the hex digits after it, read
// as Hash128::ParseHex reads them. Any other name is made canonical against a
// folder (lower-cased A-Z, "/" to "\", "." and ".." resolved) and keyed by
// its three name hashes: {HashSeeded, Hash31, HashLanes, 0}.
#pragma once

#include "Common/Hash128.h"
#include "Common/String.h"
#include "Common/Types.h"

namespace Tavro
{

class ResourceKey : public Hash128
{
public:
    // Names and working buffers are limited to this many characters, the
    // NUL included.
    static const _dword _NAME_CHARS = 1024;

    explicit ResourceKey(StringPtr name, StringPtr folder = StringPtr());

    // The canonical form of the name (folder + "\" + name, lower-cased and
    // resolved) in the buffer; a written key is copied unchanged.
    static StringPtr MakeCanonical(wchar_t* buffer, _dword length, StringPtr name, StringPtr folder);

    // "<" and the 32 hex digits, words 3 to 0: the name of a key.
    static String ToName(const Hash128& key);
};

} // namespace Tavro
