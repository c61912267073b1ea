// The key of a resource name.
#include "Storage/ResourceKey.h"

#include "Common/Path.h"
#include "Common/StringFormatter.h"

namespace Tavro
{

ResourceKey::ResourceKey(StringPtr name, StringPtr folder)
{
    // A name starting with "<" is a key written as hex, in the form ToName makes, and its words
    // are taken as parsed instead of hashed.
    if (name.Get()[0] == L'<')
    {
        Hash128 written = Hash128::ParseHex(name.Offset(1));
        for (_dword i = 0; i < 4; i++)
            mWords[i] = written.mWords[i];
        return;
    }
    wchar_t buffer[_NAME_CHARS];
    StringPtr canonical = MakeCanonical(buffer, _NAME_CHARS, name, folder);
    // Otherwise, three hashes of the canonical name fill the first three words and the fourth word
    // is 0.
    mWords[0] = canonical.HashSeeded();
    mWords[1] = canonical.Hash31();
    mWords[2] = canonical.HashLanes();
    mWords[3] = 0;
}

StringPtr ResourceKey::MakeCanonical(wchar_t* buffer, _dword length, StringPtr name, StringPtr folder)
{
    if (name.Get()[0] == L'<')
    {
        // Written keys are copied as they are, with no folder joined.
        StringFormatter::FormatInto(buffer, length, L"%ls", name.Get());
        return StringPtr(buffer);
    }
    wchar_t* result = Path::CombinePath(buffer, length, folder, name);
    return StringPtr(result != _null ? result : buffer);
}

String ResourceKey::ToName(const Hash128& key)
{
    // The words are written from the highest to the lowest, eight hex digits each.
    return StringFormatter::Format(L"<%.8x%.8x%.8x%.8x", key.mWords[3], key.mWords[2], key.mWords[1],
                                   key.mWords[0]);
}

} // namespace Tavro
