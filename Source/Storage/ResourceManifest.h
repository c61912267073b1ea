// ResourceManifest: the current manifest (the Kernel points at it while it
// lives): the manifest data and a mapping from bare file names to the full
// names of resources, filled and consulted only while enabled.
#pragma once

#include "Common/Hash.h"
#include "Common/String.h"
#include "Storage/IResourceManifest.h"
#include "Storage/ManifestData.h"

namespace Tavro
{

class ResourceManifest : public IResourceManifest
{
public:
    ResourceManifest();

    ResourceManifest(const ResourceManifest&) = delete;
    ResourceManifest& operator=(const ResourceManifest&) = delete;

    // The Kernel's manifest when it is one of ours; null otherwise.
    static ResourceManifest* GetCurrent();

    void Release() override;
    bool IsEnabled() override { return mEnabled != 0; }
    void SetEnabled(bool enabled) override { mEnabled = enabled ? 1 : 0; }
    StringPtr GetName() override { return StringPtr(mName); }
    // Stores the text without its leading "v" characters.
    void SetName(StringPtr name) override;
    StringPtr GetPath() override { return mData.GetPath(); }
    void SetPath(StringPtr path) override { mData.SetPath(path); }
    _dword GetTotalSize() override { return mData.GetTotalSize(); }
    bool LoadText(TextReader& reader) override;
    bool LoadBinary(MemBuffer& buffer) override;
    bool LoadFromResource(StringPtr name) override;
    // Writes the text form over the existing file at path (which it cuts to
    // the written length); a missing file fails.
    bool SaveText(StringPtr path) override;
    bool GetEntry(StringPtr name, _dword& length, _dword& offset, Hash128& digest, String& group) override;
    bool GetEntryLength(StringPtr name, _dword& length) override;
    bool HasEntry(StringPtr name) override;
    void Clear() override;
    _dword GetEntryCount() override { return mData.GetEntries().GetCount(); }
    _dword GetGroupCount() override { return mData.GetGroups().GetLength(); }
    StringPtr GetGroup(_dword index) override;
    bool HasGroup(StringPtr name) override { return mData.HasGroup(name); }
    _dword EnumerateEntries(ManifestEntryCallback callback, void* contextA, void* contextB) override;

    // The full name mapped under the bare name of the given name; empty while
    // disabled or without a mapping.
    String GetMappedName(StringPtr name);
    // Maps the bare name of the full name to it, unless that bare name is
    // mapped already (only while enabled).
    void AddMapping(StringPtr fullName);
    // Removes the bare name's mapping when it leads to this full name (only
    // while enabled).
    void RemoveMapping(StringPtr fullName);

protected:
    ~ResourceManifest() override;

private:
    // Loading's common end: the name, the mapping and the timing line.
    bool FinishLoad(_qword start, const wchar_t* kind);

    _byte                mEnabled;
    String               mName;
    ManifestData         mData;
    Hash<String, String> mMapping;
};

} // namespace Tavro
