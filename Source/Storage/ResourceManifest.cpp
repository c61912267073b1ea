// The current resource manifest and its name mapping.
#include "Storage/ResourceManifest.h"

#include "Common/Kernel.h"
#include "Common/Log.h"
#include "Common/MemBuffer.h"
#include "Common/StringFormatter.h"
#include "Common/TextReader.h"
#include "Platform/File.h"
#include "Platform/SystemInfo.h"
#include "Storage/CurrentManifest.h"
#include "Storage/IResourceManager.h"
#include "Storage/ResourceKey.h"

namespace Tavro
{

ResourceManifest::ResourceManifest() : mEnabled(1), mMapping(397)
{
    // The manifest registers itself as the Kernel's manifest. It starts enabled, so loads fill the
    // mapping.
    Kernel::GetInstance()->mResourceManifest = this;
}

ResourceManifest::~ResourceManifest()
{
    // The pointer is cleared only while the Kernel still points here, leaving any other manifest
    // in place.
    if (Kernel::GetInstance()->mResourceManifest == this)
        Kernel::GetInstance()->mResourceManifest = _null;
}

ResourceManifest* ResourceManifest::GetCurrent()
{
    return static_cast<ResourceManifest*>(Kernel::GetInstance()->mResourceManifest);
}

void ResourceManifest::Release()
{
    // The destructor is protected, so this is how a manifest is ended.
    delete this;
}

void ResourceManifest::SetName(StringPtr name)
{
    mName.Assign(name);
    // Leading "v" characters are dropped, so "v12" is stored as "12".
    mName.TrimLeftChar(L'v');
}

bool ResourceManifest::FinishLoad(_qword start, const wchar_t* kind)
{
    // The name always becomes the data's version in decimal, replacing any name set before the
    // load.
    mName = StringFormatter::Format(L"%u", mData.GetVersion());
    if (mEnabled != 0)
    {
        // The mapping is rebuilt from the entries only while enabled. Enabling afterwards does not
        // map entries loaded while disabled.
        for (ManifestData::EntryTable::Iterator it = mData.GetEntries().GetHead(); it; it.Next())
            AddMapping(it.GetValue().mName);
    }
    LogTrace(L"[RM] Load manifest(%ls) costs %3.2f ms", kind,
             (double) CounterToMilliseconds(start, GetPerformanceCounter()));
    // A load that yields no entries reports failure, even though the manifest has been cleared and
    // its name set.
    return mData.GetEntries().GetCount() != 0;
}

bool ResourceManifest::LoadBinary(MemBuffer& buffer)
{
    // Anything shorter than four bytes, or not starting with the "TOC1" tag, is refused before
    // Clear, so the current manifest stays as it was.
    if (buffer.GetSize() < 4 || buffer.GetData()[0] != 'T' || buffer.GetData()[1] != 'O'
        || buffer.GetData()[2] != 'C' || buffer.GetData()[3] != '1')
        return false;
    _qword start = GetPerformanceCounter();
    Clear();
    mData.ReadBinary(buffer);
    return FinishLoad(start, L"bin");
}

bool ResourceManifest::LoadText(TextReader& reader)
{
    _qword start = GetPerformanceCounter();
    // Text has no tag check, so the manifest is always cleared before reading.
    Clear();
    mData.ReadText(reader);
    return FinishLoad(start, L"txt");
}

bool ResourceManifest::LoadFromResource(StringPtr name)
{
    IResourceManager* manager = Kernel::GetResourceManager();
    TextReader reader;
    // A missing manager or a failed load returns false and keeps the current contents. The reader
    // receives the data decompressed.
    if (manager == _null || !manager->LoadResourceData(name, reader, true))
        return false;
    return LoadText(reader);
}

bool ResourceManifest::SaveText(StringPtr path)
{
    File file;
    if (!file.OpenReadWrite(path))
        return false;
    if (!mData.WriteText(file))
        return false;
    // The old file may have been longer: what follows the new lines goes.
    return file.SetLength(file.Tell());
}

bool ResourceManifest::GetEntry(StringPtr name, _dword& length, _dword& offset, Hash128& digest, String& group)
{
    // The name is keyed as ResourceKey keys it, with no folder. So "Data/A.png" and "data\a.png"
    // find the same entry, and a "<" name is looked up by its written key. On a miss the outputs
    // are untouched.
    const ManifestEntry* entry = mData.Find(ResourceKey(name));
    if (entry == _null)
        return false;
    length = entry->mLength;
    offset = entry->mOffset;
    digest = entry->mDigest;
    group  = entry->mGroup;
    return true;
}

bool ResourceManifest::GetEntryLength(StringPtr name, _dword& length)
{
    const ManifestEntry* entry = mData.Find(ResourceKey(name));
    if (entry == _null)
        return false;
    length = entry->mLength;
    return true;
}

bool ResourceManifest::HasEntry(StringPtr name)
{
    return mData.Find(ResourceKey(name)) != _null;
}

void ResourceManifest::Clear()
{
    mName.AssignText(L"");
    mData.Clear();
    mMapping.Clear();
}

StringPtr ResourceManifest::GetGroup(_dword index)
{
    const Array<String>& groups = mData.GetGroups();
    return index < groups.GetLength() ? StringPtr(groups[index]) : StringPtr();
}

_dword ResourceManifest::EnumerateEntries(ManifestEntryCallback callback, void* contextA, void* contextB)
{
    // A null callback makes this a count: the entry total is returned without iterating.
    if (callback == _null)
        return GetEntryCount();
    _dword calls = 0;
    for (ManifestData::EntryTable::Iterator it = mData.GetEntries().GetHead(); it; it.Next(), calls++)
    {
        const ManifestEntry& entry = it.GetValue();
        callback(entry.mName, entry.mLength, entry.mOffset, entry.mDigest, entry.mGroup, contextA, contextB);
    }
    return calls;
}

// The bare name: the text after the last "\".
static StringPtr BareName(StringPtr fullName)
{
    // Only backslashes split the name: "a\b\c.png" gives "c.png", and a name with none is returned
    // whole.
    _dword last = fullName.FindLast(L'\\');
    return last == (_dword) -1 ? fullName : fullName.Offset(last + 1);
}

String ResourceManifest::GetMappedName(StringPtr name)
{
    if (mEnabled == 0)
        return String();
    // Lookup is by bare name, so "x\c.png" and "c.png" both find the full name mapped under
    // "c.png".
    Hash<String, String>::Iterator it = mMapping.Find(BareName(name));
    return it ? it.GetValue() : String();
}

void ResourceManifest::AddMapping(StringPtr fullName)
{
    if (mEnabled == 0)
        return;
    StringPtr bare = BareName(fullName);
    // The first full name for a bare name wins: after "a\c.png", adding "b\c.png" changes nothing.
    if (mMapping.Find(bare))
        return;
    Hash<String, String>::Iterator it = mMapping.Insert(String(bare));
    // A failed insert yields an empty iterator, and nothing is stored.
    if (it)
        it.GetValue().Assign(fullName);
}

void ResourceManifest::RemoveMapping(StringPtr fullName)
{
    if (mEnabled == 0)
        return;
    Hash<String, String>::Iterator it = mMapping.Find(BareName(fullName));
    // Only an exact full-name match is removed, so removing "b\c.png" leaves a mapping to
    // "a\c.png" in place.
    if (it && StringPtr(it.GetValue()).Equals(fullName))
        mMapping.Remove(it);
}

namespace CurrentManifest
{

namespace
{

// The Kernel's manifest while it is enabled; null otherwise.
ResourceManifest* Enabled()
{
    ResourceManifest* manifest = ResourceManifest::GetCurrent();
    return manifest != _null && manifest->IsEnabled() ? manifest : _null;
}

} // namespace

void AddMapping(StringPtr fullName)
{
    ResourceManifest* manifest = Enabled();
    // Without a current, enabled manifest the call does nothing.
    if (manifest != _null)
        manifest->AddMapping(fullName);
}

void RemoveMapping(StringPtr fullName)
{
    ResourceManifest* manifest = Enabled();
    if (manifest != _null)
        manifest->RemoveMapping(fullName);
}

} // namespace CurrentManifest

} // namespace Tavro
