// The archive kinds: how each is created and opened, and the table.
#include "Storage/Archive/ArchiveKinds.h"

#include <new>

#include "Common/Path.h"
#include "Common/StringFormatter.h"
#include "Platform/FileSystem.h"
#include "Storage/Archive/ChunkArchive.h"
#include "Storage/Archive/DiskArchive.h"
#include "Storage/Archive/HashArchive.h"
#include "Storage/Archive/MemArchive.h"
#include "Storage/Archive/ZipArchive.h"

namespace Tavro
{

namespace
{

// The archive when it was made, else null with the archive destroyed.
IDataArchive* Kept(IDataArchive* archive, bool made)
{
    // Kept takes the archive even when its allocation failed, because deleting a null pointer does
    // nothing. Every maker can therefore fold "allocated" and "built" into one flag and leave
    // nothing behind on either failure.
    if (made)
        return archive;
    delete archive;
    return _null;
}

// A new disk archive over the folder in mFile. Create runs only when the allocation succeeded,
// because the && stops first.
IDataArchive* CreateDisk(const ArchiveOwner& owner, const ArchiveSource& source)
{
    DiskArchive* archive = new (std::nothrow) DiskArchive(owner.mLock, owner.mStreams, source.mPath);
    return Kept(archive, archive != _null && archive->Create(source.mFile));
}

// Opens with the writable folder, the base folder and the manifest buffer. mManifest may be null.
IDataArchive* OpenDisk(const ArchiveOwner& owner, const ArchiveSource& source)
{
    DiskArchive* archive = new (std::nothrow) DiskArchive(owner.mLock, owner.mStreams, source.mPath);
    return Kept(archive, archive != _null && archive->Open(source.mFile, source.mBase, source.mManifest));
}

// Finds the file behind a name. When existing is asked, the file is not in the writable folder,
// and a base folder is set, path is rebuilt over the base folder. For example, name ui/a.png,
// missing under the folder, with base B: path becomes B combined with ui/a.png.
bool DiskFileOf(IDataArchive* archive, StringPtr name, wchar_t* path, _dword chars, bool existing)
{
    DiskArchive* disk = static_cast<DiskArchive*>(archive);
    // A null result means the name would leave the writable folder, so no path is given at all.
    if (Path::CombinePathConfined(path, chars, disk->GetFolder(), name) == _null)
        return false;
    // Without existing, the writable path is where a new file will go. An empty base folder leaves
    // no second place to look.
    if (!existing || FileExists(path) || disk->GetBaseFolder().Length() == 0)
        return true;
    return Path::CombinePathConfined(path, chars, disk->GetBaseFolder(), name) != _null;
}

// Memory archives have no Create step, so only the allocation can fail. A null return then needs
// no Kept.
IDataArchive* CreateMem(const ArchiveOwner& owner, const ArchiveSource& source)
{
    return new (std::nothrow) MemArchive(owner.mLock, owner.mStreams, source.mPath, source.mName);
}

IDataArchive* OpenMem(const ArchiveOwner& owner, const ArchiveSource& source)
{
    // Open reads the image at mData of mSize bytes.
    MemArchive* archive = new (std::nothrow) MemArchive(owner.mLock, owner.mStreams, source.mPath, source.mName);
    return Kept(archive, archive != _null && archive->Open(source.mData, source.mSize));
}

// A pair's read-only file is opened first, with the same item count.
IDataArchive* CreateHash(const ArchiveOwner& owner, const ArchiveSource& source)
{
    HashArchive* archive = new (std::nothrow) HashArchive(owner.mLock, owner.mStreams, source.mPath);
    // If the read-only Open fails, Create is skipped. Kept then deletes the half-built archive.
    bool made = archive != _null
                && (!source.mPair || archive->Open(source.mBase, false, source.mItems, source.mBaseOffset))
                && archive->Create(source.mFile, source.mItems);
    return Kept(archive, made);
}

IDataArchive* OpenHash(const ArchiveOwner& owner, const ArchiveSource& source)
{
    HashArchive* archive = new (std::nothrow) HashArchive(owner.mLock, owner.mStreams, source.mPath);
    // In a pair, the second file is always opened writable, whatever mWritable says. Outside a
    // pair, mWritable alone decides.
    bool made = archive != _null
                && (!source.mPair || archive->Open(source.mBase, false, source.mItems, source.mBaseOffset))
                && archive->Open(source.mFile, source.mPair || source.mWritable, source.mItems, source.mOffset);
    return Kept(archive, made);
}

IDataArchive* OpenChunk(const ArchiveOwner& owner, const ArchiveSource& source)
{
    // mWritable is passed through unchanged. ChunkArchive::Open refuses a writable request, so
    // such a source yields null.
    ChunkArchive* archive = new (std::nothrow) ChunkArchive(owner.mLock, owner.mStreams, source.mPath);
    return Kept(archive, archive != _null && archive->Open(source.mFile, source.mWritable, source.mOffset));
}

IDataArchive* OpenZip(const ArchiveOwner& owner, const ArchiveSource& source)
{
    // mFromMemory picks the image in mData and mSize over the zip file named in mFile.
    ZipArchive* archive = new (std::nothrow) ZipArchive(owner.mLock, owner.mStreams, source.mPath, source.mName);
    bool made = archive != _null
                && (source.mFromMemory ? archive->OpenMemory(source.mData, source.mSize) : archive->Open(source.mFile));
    return Kept(archive, made);
}

// Hash and chunk archives take no loose resources; a chunk archive takes no
// writes at all and keeps its resources compressed; a disk archive stands
// for the file system and holds files.
const ArchiveKind sKinds[] = {
    {IDataArchive::_TYPE_DISK, L"disk", &CreateDisk, &OpenDisk, true, true, false, true, &DiskFileOf},
    {IDataArchive::_TYPE_MEM, L"memory", &CreateMem, &OpenMem, true, true, false, false, _null},
    {IDataArchive::_TYPE_HASH, L"hash", &CreateHash, &OpenHash, false, true, false, false, _null},
    {IDataArchive::_TYPE_CHUNK, L"chunk", _null, &OpenChunk, false, false, true, false, _null},
    {IDataArchive::_TYPE_ZIP, L"zip", _null, &OpenZip, true, true, false, false, _null},
};

// Of returns this kind by reference, so callers never test for null. Its null makers let it
// describe an archive but never create or open one.
const ArchiveKind sPlain = {0xFFFFFFFF, L"", _null, _null, true, true, false, false, _null};

} // namespace

// Scans the table in order and returns the first row whose type code matches. An unknown code
// gives null.
const ArchiveKind* ArchiveKind::Find(_dword type)
{
    for (const ArchiveKind& kind : sKinds)
    {
        if (kind.mType == type)
            return &kind;
    }
    return _null;
}

// The archive must not be null, because its type is read before any check.
const ArchiveKind& ArchiveKind::Of(IDataArchive* archive)
{
    const ArchiveKind* kind = Find(archive->GetType());
    return kind != _null ? *kind : sPlain;
}

} // namespace Tavro
