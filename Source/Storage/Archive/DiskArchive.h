// DiskArchive: resources as plain files of a folder tree, in two layers: a
// writable folder, read first and receiving every write and deletion, over
// an optional read-only base folder. A resource deleted while it exists only
// in the base folder is hidden by the deleted-names list
// ("tavro3d.deleted" in the writable folder), so the base folder never
// changes. Names written as keys ("<" and hex digits) are mapped to full
// names through the manifest data given at open.
//
// Every name, mapped or not, reaches the file system only through one check
// that keeps it inside the folder it is looked up in; a refused name is
// logged and the operation fails.
#pragma once

#include "Storage/Archive/DataArchive.h"
#include "Storage/ManifestData.h"

namespace Tavro
{

class MemBuffer;

class DiskArchive : public DataArchive
{
public:
    // The deleted-names text is written in pieces of at most this many
    // characters.
    static const _dword _DELETED_TEXT_CHARS = 102400;

    DiskArchive(PlatformLock* ownerLock, StreamCount* streams, StringPtr path);

    // The folder (created with its parents when missing; the current
    // directory when empty) becomes the writable folder.
    bool Create(StringPtr folder);
    // An existing folder (the current directory when empty) over an existing
    // base folder (none when empty), with the manifest data read from a
    // binary manifest buffer (decompressed in place when it is a block).
    bool Open(StringPtr folder, StringPtr baseFolder, MemBuffer* manifest);

    _dword GetType() override { return _TYPE_DISK; }
    IDataStream* OpenStream(StringPtr name) override;
    bool WriteResource(StringPtr name, const void* data, _dword size, const Hash128& digest) override;
    bool RemoveResource(StringPtr name) override;
    bool GetResourceInfo(StringPtr name, _dword& length, Hash128& digest) override;
    bool HasResource(StringPtr name) override;
    // The files of the writable folder, then of the base folder, named
    // relative to their folder.
    _dword EnumerateResources(ResourceCallback callback, void* context1, void* context2) override;

    StringPtr GetFolder() const { return StringPtr(mFolder); }
    StringPtr GetBaseFolder() const { return StringPtr(mBaseFolder); }

private:
    // The manifest's name for a written key; any other name unchanged.
    String MapName(StringPtr name) const;
    // As MapName for any name, with the entry's digest (zero without one).
    String MapNameWithDigest(StringPtr name, Hash128& digest) const;
    // The file path of a mapped name inside the folder, or null (logged)
    // when the name would lead outside it.
    const wchar_t* ResolveName(wchar_t* buffer, StringPtr folder, StringPtr mappedName) const;
    // Whether the canonical form of the name is in the deleted set.
    bool IsDeleted(StringPtr name) const;
    // Opens the mapped name in the writable folder, else (unless deleted)
    // in the base folder.
    bool OpenLayered(StringPtr name, StringPtr mappedName, File& file);
    String DeletedListPath() const;
    void ReadDeletedList();
    bool WriteDeletedList();

    String       mFolder;
    String       mBaseFolder;
    ManifestData mManifest;
};

} // namespace Tavro
