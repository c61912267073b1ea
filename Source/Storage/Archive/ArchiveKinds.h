// ArchiveKinds: the one table of the archive kinds the resource manager
// makes. Each kind gives its type code and name, how an archive of it is
// created and how one is opened, and what sets it apart when the manager
// searches, writes loose resources and copies whole archives. An archive of
// a type the table does not hold is treated as plain: it takes loose writes
// and copies, stores its bytes as they are and has no files of its own.
#pragma once

#include "Common/String.h"
#include "Common/Types.h"
#include "Platform/PlatformLock.h"
#include "Storage/Archive/IDataArchive.h"
#include "Storage/Stream/StreamCount.h"

namespace Tavro
{

class MemBuffer;

// What an archive is made from. Each kind reads only the fields it needs.
struct ArchiveSource
{
    explicit ArchiveSource(StringPtr path)
        : mPath(path), mPair(false), mWritable(false), mItems(0), mOffset(0), mBaseOffset(0), mManifest(_null),
          mData(_null), mSize(0), mFromMemory(false)
    {
    }

    StringPtr   mPath;        // the mount path
    StringPtr   mName;        // memory and zip archives: the name
    StringPtr   mFile;        // the folder, pack file or zip file; a pair's writable file
    StringPtr   mBase;        // a disk archive's base folder; a pair's read-only file
    bool        mPair;        // a hash archive over a writable and a read-only file
    bool        mWritable;    // pack files: opened for writing
    _dword      mItems;       // hash archives: the item count (create) or the minimum (open)
    _qword      mOffset;      // pack files: where the pack begins; a pair's writable file
    _qword      mBaseOffset;  // a pair's read-only file: where the pack begins
    MemBuffer*  mManifest;    // disk archives: the manifest buffer, or null
    const void* mData;        // memory archives and zip archives from memory: the image
    _dword      mSize;
    bool        mFromMemory;  // zip archives: from mData rather than mFile
};

// The owner an archive is made for: its lock and its count of live streams.
struct ArchiveOwner
{
    PlatformLock* mLock;
    StreamCount*  mStreams;
};

struct ArchiveKind
{
    // An archive made new (create) or over what exists (open); null when it
    // cannot be made (nothing is left behind).
    typedef IDataArchive* (*Maker)(const ArchiveOwner& owner, const ArchiveSource& source);
    // The file of an enumerated resource name: in the writable folder when
    // it is there (existing asked) or will go there, else in the base folder;
    // false when the name would leave them.
    typedef bool (*FileFinder)(IDataArchive* archive, StringPtr name, wchar_t* path, _dword chars, bool existing);

    _dword         mType;
    const wchar_t* mName;
    Maker          mCreate;        // null: no archive of the kind is made new
    Maker          mOpen;
    bool           mLooseWrites;   // loose writes may reach it
    bool           mTakesCopies;   // archive copies write into it
    bool           mPacked;        // its resources are stored compressed
    bool           mServesFiles;   // it reaches the file system itself: with one listed, the search does not
    FileFinder     mFileOf;        // its resources are files: archive copies between two such copy the files

    // The kind of the type code, or null when the table does not hold it.
    static const ArchiveKind* Find(_dword type);
    // The kind of the archive; the plain kind for a type not in the table.
    static const ArchiveKind& Of(IDataArchive* archive);
};

} // namespace Tavro
