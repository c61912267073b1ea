// The disk archive: two folder layers, the deleted-names list and manifest-
// mapped names.
#include "Storage/Archive/DiskArchive.h"

#include <new>

#include "Common/Compression.h"
#include "Common/Kernel.h"
#include "Common/Log.h"
#include "Common/Md5.h"
#include "Common/MemBuffer.h"
#include "Common/Memory.h"
#include "Common/Path.h"
#include "Common/StringFormatter.h"
#include "Common/TextReader.h"
#include "Platform/File.h"
#include "Platform/FileSystem.h"
#include "Platform/TextWriter.h"
#include "Storage/Stream/DiskStream.h"
#include "Storage/CurrentManifest.h"
#include "Storage/OwnerLock.h"
#include "Storage/ResourceKey.h"

namespace Tavro
{

// Every path buffer in this file holds this many wide characters, the same limit as a resource
// name.
static const _dword _PATH_CHARS = ResourceKey::_NAME_CHARS;

// The disk archive has an empty name; its folders stay empty until Create or Open sets them.
DiskArchive::DiskArchive(PlatformLock* ownerLock, StreamCount* streams, StringPtr path)
    : DataArchive(ownerLock, streams, path, L"")
{
}

bool DiskArchive::Create(StringPtr folder)
{
    // An empty folder skips creation, and the current directory is resolved instead.
    if (folder.Length() != 0 && !CreateDirectoryPath(folder))
        return false;
    mFolder = GetAbsoluteFolder(folder);
    return mFolder.Length() != 0;
}

// The base folder is resolved and mFolder is set before ReadDeletedList runs, because the list's
// path is built from mFolder. The list is read only when a base folder is given, since it exists
// only to hide base files.
bool DiskArchive::Open(StringPtr folder, StringPtr baseFolder, MemBuffer* manifest)
{
    if (folder.Length() != 0 && !DirectoryExists(folder))
        return false;
    if (baseFolder.Length() != 0 && !DirectoryExists(baseFolder))
        return false;
    if (baseFolder.Length() != 0)
        mBaseFolder = GetAbsoluteFolder(baseFolder);
    mFolder = GetAbsoluteFolder(folder);
    if (mFolder.Length() == 0)
        return false;
    if (baseFolder.Length() != 0)
        ReadDeletedList();
    mReadOnly = 0;
    if (manifest != _null)
    {
        // The caller's buffer is decompressed in place. The manifest is cleared first so that a
        // second Open keeps no entries from an earlier one. Without a manifest, the version is
        // left as it was.
        Compression::DecompressBuffer(*manifest);
        mManifest.Clear();
        mManifest.ReadBinary(*manifest);
        mVersion = mManifest.GetVersion();
    }
    return true;
}

String DiskArchive::MapName(StringPtr name) const
{
    // Only names that start with "<" are looked up; any other name passes through unchanged.
    if (name.Get()[0] == L'<')
    {
        const ManifestEntry* entry = mManifest.Find(ResourceKey(name));
        if (entry != _null)
            return entry->mName;
    }
    return String(name);
}

String DiskArchive::MapNameWithDigest(StringPtr name, Hash128& digest) const
{
    // Unlike MapName, any name is looked up here. A missing entry gives the zero digest, which
    // GetResourceInfo takes as "no known digest".
    const ManifestEntry* entry = mManifest.Find(ResourceKey(name));
    digest = entry != _null ? entry->mDigest : Hash128();
    return entry != _null ? entry->mName : String(name);
}

const wchar_t* DiskArchive::ResolveName(wchar_t* buffer, StringPtr folder, StringPtr mappedName) const
{
    const wchar_t* path = Path::CombinePathConfined(buffer, _PATH_CHARS, folder, mappedName);
    if (path == _null)
        LogFailure(L"[RM] Unsafe resource name refused: %ls", mappedName.Get());
    return path;
}

bool DiskArchive::IsDeleted(StringPtr name) const
{
    // The set is keyed by the canonical form of the name as the caller gave it, not the mapped
    // name, which matches how RemoveResource inserts it.
    wchar_t canonical[_PATH_CHARS];
    Path::MakeCanonicalPath(canonical, _PATH_CHARS, name);
    return mNameSet.Find(StringPtr(canonical)).IsValid();
}

bool DiskArchive::OpenLayered(StringPtr name, StringPtr mappedName, File& file)
{
    wchar_t path[_PATH_CHARS];
    if (ResolveName(path, mFolder, mappedName) == _null)
        return false;
    // A file in the writable folder is found before the deleted check, so a resource written again
    // after its deletion shows its new copy.
    if (file.OpenRead(path))
        return true;
    if (mBaseFolder.Length() == 0 || IsDeleted(name))
        return false;
    return ResolveName(path, mBaseFolder, mappedName) != _null && file.OpenRead(path);
}

IDataStream* DiskArchive::OpenStream(StringPtr name)
{
    OwnerLockScope scope(mOwnerLock);
    String mapped = MapName(name);
    File file;
    if (!OpenLayered(name, mapped, file))
        return _null;
    wchar_t streamName[_PATH_CHARS];
    // The stream is named by the archive's mount path and the mapped name, not by the file path on
    // disk.
    Path::CombinePath(streamName, _PATH_CHARS, mPath, mapped);
    return new (std::nothrow) DiskStream(mOwnerLock, mStreams, streamName, file);
}

bool DiskArchive::HasResource(StringPtr name)
{
    OwnerLockScope scope(mOwnerLock);
    String mapped = MapName(name);
    wchar_t path[_PATH_CHARS];
    if (ResolveName(path, mFolder, mapped) == _null)
        return false;
    // This follows the same order as OpenLayered, but only tests that the file exists.
    if (FileExists(path))
        return true;
    if (mBaseFolder.Length() == 0 || IsDeleted(name))
        return false;
    return ResolveName(path, mBaseFolder, mapped) != _null && FileExists(path);
}

bool DiskArchive::GetResourceInfo(StringPtr name, _dword& length, Hash128& digest)
{
    OwnerLockScope scope(mOwnerLock);
    Hash128 known;
    String mapped = MapNameWithDigest(name, known);
    File file;
    if (!OpenLayered(name, mapped, file))
        return false;
    _qword size = file.GetSize();
    // Sizes past 32 bits are clamped: a 5 GB file reports a length of 0xFFFFFFFF.
    length = size > 0xFFFFFFFFull ? 0xFFFFFFFF : (_dword) size;
    // A digest from the manifest is used as is, and the file is not read.
    if (known.NotEquals(Hash128()))
    {
        digest = known;
        return true;
    }
    // The digest of a resource is that of its compressed-block form.
    MemBuffer bytes;
    // The whole file is read and compressed as SaveToImage would store it, then hashed. An empty
    // file is hashed without being compressed.
    if (!file.ReadAll(bytes))
        return false;
    if (bytes.GetSize() != 0 && !Compression::CompressBuffer(bytes, Compression::_METHOD_LZMA))
        return false;
    digest = ComputeMd5Variant(bytes.GetData(), bytes.GetSize());
    return true;
}

// Writes always go to the writable folder, and the digest argument is not used. The deleted set is
// left alone, because OpenLayered finds the writable copy first.
bool DiskArchive::WriteResource(StringPtr name, const void* data, _dword size, const Hash128& /*digest*/)
{
    OwnerLockScope scope(mOwnerLock);
    String mapped = MapName(name);
    wchar_t path[_PATH_CHARS];
    if (ResolveName(path, mFolder, mapped) == _null || !SaveFile(path, data, size))
        return false;
    CurrentManifest::AddMapping(name);
    return true;
}

bool DiskArchive::RemoveResource(StringPtr name)
{
    OwnerLockScope scope(mOwnerLock);
    String mapped = MapName(name);
    wchar_t path[_PATH_CHARS];
    if (ResolveName(path, mFolder, mapped) == _null)
        return false;
    // Without a base folder, or with a writable copy present, only the writable file is deleted.
    if (mBaseFolder.Length() == 0 || FileExists(path))
        return DeleteFileForced(path);
    // A name that is already hidden, or that the base folder lacks, cannot be removed again.
    if (IsDeleted(name))
        return false;
    if (ResolveName(path, mBaseFolder, mapped) == _null || !FileExists(path))
        return false;

    wchar_t canonical[_PATH_CHARS];
    Path::MakeCanonicalPath(canonical, _PATH_CHARS, name);
    // The canonical name is added first, so that WriteDeletedList writes the whole set including
    // it.
    Hash<String, _byte>::Iterator added = mNameSet.Insert(String(canonical));
    if (!added)
        return false;
    if (!WriteDeletedList())
    {
        // Not recorded: the base file stays visible, as it will after a restart.
        mNameSet.Remove(added);
        return false;
    }
    CurrentManifest::RemoveMapping(name);
    return true;
}

// This carries the callback and its two contexts through the single context pointer that
// EnumerateFiles passes on.
struct EnumerateContext
{
    ResourceCallback mCallback;
    void*            mContext1;
    void*            mContext2;
};

// The callback's result is ignored and the walk always goes on; with a null callback the files are
// still counted.
static bool ReportFile(StringPtr relativePath, StringPtr /*root*/, void* context)
{
    EnumerateContext* walk = static_cast<EnumerateContext*>(context);
    if (walk->mCallback != _null)
        walk->mCallback(relativePath, walk->mContext1, walk->mContext2);
    return true;
}

// A name found in both folders is counted and reported once for each folder.
_dword DiskArchive::EnumerateResources(ResourceCallback callback, void* context1, void* context2)
{
    OwnerLockScope scope(mOwnerLock);
    EnumerateContext walk = {callback, context1, context2};
    _dword count = EnumerateFiles(mFolder, true, &ReportFile, &walk);
    if (mBaseFolder.Length() != 0)
        count += EnumerateFiles(mBaseFolder, true, &ReportFile, &walk);
    return count;
}

String DiskArchive::DeletedListPath() const
{
    // The list always lives in the writable folder, never in the base folder.
    return StringFormatter::Format(L"%ls/tavro3d.deleted", mFolder.Get());
}

// The file is UTF-8 without a byte-order mark; the reader is given one, so
// that names outside ASCII read back as they were written.
void DiskArchive::ReadDeletedList()
{
    MemBuffer file;
    // A missing or unreadable file leaves the set as it was; the set is cleared only after a load
    // succeeds.
    if (!LoadFile(DeletedListPath(), file))
        return;
    mNameSet.Clear();
    TextReader reader;
    static const _byte mark[3] = {0xEF, 0xBB, 0xBF};
    reader.Attach((void*) mark, sizeof(mark), true);
    // Every name is written with a line feed after it: a last line without
    // one is a name cut short (a write that did not finish), which could
    // hide another resource, and is left out.
    const _byte* bytes = static_cast<const _byte*>(file.GetData());
    _dword size = file.GetSize();
    // Trailing bytes after the last line feed are dropped. For example, "a\nb" of 3 bytes is cut
    // to 2, so only "a" is read back; a file with no line feed yields no names.
    while (size != 0 && bytes[size - 1] != '\n')
        size--;
    reader.Append(bytes, size);
    String line;
    while (reader.ReadLine(line))
    {
        // Duplicate lines are kept only once.
        if (!mNameSet.Find(StringPtr(line)))
            mNameSet.Insert(line);
    }
}

bool DiskArchive::WriteDeletedList()
{
    String path = DeletedListPath();
    // An empty set means no file. The call succeeds when the file is already gone.
    if (mNameSet.GetCount() == 0)
        return !FileExists(path) || DeleteFileForced(path);
    TextWriter writer;
    writer.SetEncoding(_TEXT_UTF8);
    if (!writer.GetFile().Create(path))
        return false;
    // One piece of at most _DELETED_TEXT_CHARS characters at a time, gathered
    // in a block of that size.
    wchar_t* text = static_cast<wchar_t*>(Memory::Allocate((_DELETED_TEXT_CHARS + 1) * sizeof(wchar_t)));
    if (text == _null)
        return false;
    _dword used = 0;
    bool written = true;
    for (Hash<String, _byte>::Iterator it = mNameSet.GetHead(); written && it; it.Next())
    {
        _dword name = it.GetKey().Length();
        // A piece is sent before it would overflow: with used 102000 and a 500-character name,
        // 102000 + 501 > 102400, so the 102000 characters are written first.
        if (used != 0 && used + name + 1 > _DELETED_TEXT_CHARS)
        {
            text[used] = 0;
            written = writer.Write(text);
            used = 0;
        }
        // A name that could not fit in a piece by itself is left out of the file.
        if (name + 1 > _DELETED_TEXT_CHARS)
            continue;
        Memory::Copy(text + used, it.GetKey().Get(), name * sizeof(wchar_t));
        used += name;
        text[used++] = L'\n';
    }
    text[used] = 0;
    // Once any write fails, written stays false; the loop stops and the last piece is not written.
    written = written && (used == 0 || writer.Write(text));
    Memory::Free(text);
    return written;
}

} // namespace Tavro
