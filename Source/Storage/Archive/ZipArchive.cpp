// The zip archive: the local-header walker and the unpacking of entries.
#include "Storage/Archive/ZipArchive.h"

#include <zlib.h>

#include <atomic>

#include "Common/Log.h"
#include "Common/MemBuffer.h"
#include "Common/Memory.h"
#include "Common/Path.h"
#include "Common/StringEncoding.h"
#include "Platform/FileSystem.h"
#include "Storage/Archive/EntryBlockPool.h"
#include "Storage/OwnerLock.h"
#include "Storage/ResourceKey.h"

namespace Tavro
{

static const _dword _LOCAL_SIGNATURE   = 0x04034B50;
static const _dword _CENTRAL_SIGNATURE = 0x02014B50;
static const _dword _LOCAL_HEADER      = 30;
static const _dword _FLAG_REFUSED      = 0x80;
static const _dword _METHOD_STORED     = 0;
static const _dword _METHOD_DEFLATE    = 8;
static const _dword _NAME_CHARS        = ResourceKey::_NAME_CHARS;

// Atomic, so SetUnpackLimit on one thread and opens on others can write and read it without a
// lock.
static std::atomic<_qword> sUnpackLimit(ZipArchive::_DEFAULT_UNPACK_LIMIT);

void ZipArchive::SetUnpackLimit(_qword limit)
{
    sUnpackLimit = limit != 0 ? limit : _DEFAULT_UNPACK_LIMIT;
}

_qword ZipArchive::GetUnpackLimit()
{
    return sUnpackLimit;
}

_qword ZipArchive::GetUnpackCeiling(_dword method, _dword packedSize)
{
    // Computed in 64 bits: 1000 deflated bytes give 1,032,000, and even 0xFFFFFFFF times 1032
    // cannot wrap.
    return method == _METHOD_STORED ? (_qword) packedSize : (_qword) packedSize * _DEFLATE_MAX_RATIO;
}

static _dword Read16(const _byte* p)
{
    return (_dword) p[0] | ((_dword) p[1] << 8);
}

static _dword Read32(const _byte* p)
{
    return (_dword) p[0] | ((_dword) p[1] << 8) | ((_dword) p[2] << 16) | ((_dword) p[3] << 24);
}

ZipArchive::ZipArchive(PlatformLock* ownerLock, StreamCount* streams, StringPtr path, StringPtr name)
    : MemEntryArchive(ownerLock, streams, path, name)
{
    wchar_t normal[_NAME_CHARS];
    mPath.Assign(StringPtr(Path::NormalizePath(normal, _NAME_CHARS, mPath)));
    // Entries unpack into blocks that earlier archives gave back.
    mEntries.SetPooled();
}

bool ZipArchive::Open(StringPtr file)
{
    MemBuffer bytes;
    if (!LoadFile(file, bytes))
        return false;
    return OpenMemory(bytes.GetData(), bytes.GetSize());
}

// Raw deflate into exactly size bytes; anything but the stream's end with
// every byte produced fails.
static bool Inflate(const _byte* packed, _dword packedSize, _byte* out, _dword size)
{
    z_stream stream = {};
    // Negative window bits select raw deflate, with no zlib header or trailer, as zip entries
    // store it.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        return false;
    _byte none = 0;
    stream.next_in   = const_cast<_byte*>(packed);
    stream.avail_in  = packedSize;
    // An empty output still needs a valid pointer for zlib; the spare byte is never written, as
    // avail_out is zero.
    stream.next_out  = size != 0 ? out : &none;
    stream.avail_out = size;
    int result = inflate(&stream, Z_FINISH);
    // Output is capped at size, so an entry that would unpack to more never reaches the stream's
    // end and fails here; total_out catches one that ends short.
    bool done  = result == Z_STREAM_END && stream.total_out == size;
    inflateEnd(&stream);
    return done;
}

bool ZipArchive::StoreEntry(StringPtr name, const _byte* data, _dword method, _dword crc, _dword packedSize,
                            _dword size)
{
    // Repeats the tally's ceiling check for this entry; stored data must state exactly its packed
    // size.
    if ((method == _METHOD_STORED && packedSize != size) || size > GetUnpackCeiling(method, packedSize))
        return false;
    if (size >= Memory::_SIZE_LIMIT)
        return false;
    void* block = size != 0 ? EntryBlockPool::Take(size) : _null;
    if (block == _null && size != 0)
        return false;
    _byte* out = static_cast<_byte*>(block);
    bool unpacked = method == _METHOD_STORED ? (Memory::Copy(out, data, size), true)
                                             : Inflate(data, packedSize, out, size);
    // The check runs over the produced bytes from zlib's initial value, so an empty entry must
    // state a CRC of 0.
    if (!unpacked || (_dword) crc32(crc32(0L, Z_NULL, 0), size != 0 ? out : Z_NULL, size) != crc)
    {
        EntryBlockPool::Give(block, size);
        return false;
    }
    Hash128 digest = Hash128::ConstructFromWords(crc, 0, 0, 0);
    // Unpacking runs without the owner lock; the lock is held only to add the entry.
    OwnerLockScope scope(mOwnerLock);
    return mEntries.Adopt(mName, name, block, size, digest);
}

bool ZipArchive::OpenMemory(const void* image, _dword size)
{
    // An image no longer than one fixed header cannot hold an entry and its data.
    if (image == _null || size <= _LOCAL_HEADER)
        return false;
    const _byte* data = static_cast<const _byte*>(image);
    // The stated sizes up to the first entry that cannot be accepted; the
    // walk that stores stops there too.
    Tally tally = {0, 0, 0, false};
    // The first walk only adds stated sizes, so an oversized archive is refused before any block
    // is taken: under 1 GiB, two entries stating 600 MB each are refused.
    Walk(data, size, &tally);
    if (tally.mBeyondCeiling)
    {
        LogFailure(L"[RM] Zip entry states %lu bytes from %lu compressed bytes, more than they unpack to: refused",
                   (unsigned long) tally.mStatedSize, (unsigned long) tally.mPackedSize);
        return false;
    }
    _qword limit = GetUnpackLimit();
    if (tally.mTotal > limit)
    {
        LogFailure(L"[RM] Zip unpacks to %llu bytes, above the limit of %llu: refused",
                   (unsigned long long) tally.mTotal, (unsigned long long) limit);
        return false;
    }
    // The second walk unpacks the same entries in the same order, stopping at the first one it
    // refuses.
    return Walk(data, size, _null);
}

bool ZipArchive::Tallied(Tally& tally, _dword method, _dword packedSize, _dword statedSize)
{
    if (statedSize > GetUnpackCeiling(method, packedSize))
    {
        tally.mBeyondCeiling = true;
        tally.mPackedSize    = packedSize;
        tally.mStatedSize    = statedSize;
        return false;
    }
    tally.mTotal += statedSize;
    return true;
}

bool ZipArchive::Walk(const _byte* data, _dword size, Tally* tally)
{
    // Offsets are compared as 64-bit numbers, so that no untrusted size wraps.
    _qword end = (_qword) size - _LOCAL_HEADER;
    _qword at  = 0;
    bool store = tally == _null;
    // The walk ends at the central directory's signature or when no more than 30 bytes remain; the
    // central directory itself is never parsed.
    while (at < end && Read32(data + at) != _CENTRAL_SIGNATURE)
    {
        const _byte* header = data + at;
        // Offsets 6, 8, 14, 18, 22, 26 and 28 hold the local header's flags, method, CRC,
        // compressed and uncompressed sizes, and name and extra lengths.
        _dword method = Read16(header + 8);
        if (Read32(header) != _LOCAL_SIGNATURE || (Read16(header + 6) & _FLAG_REFUSED) != 0
            || (method != _METHOD_STORED && method != _METHOD_DEFLATE))
            return false;
        _dword crc = Read32(header + 14), packedSize = Read32(header + 18), unpackedSize = Read32(header + 22);
        _dword nameLength = Read16(header + 26), extraLength = Read16(header + 28);
        _qword start = at + _LOCAL_HEADER + nameLength + extraLength;
        // The data must end before the image's last 30 bytes: with size 100, end is 70, so a
        // 10-byte name at 0 with 30 packed bytes fails.
        if (start + packedSize >= end)
            return false;

        // Tallying needs the name only to filter by extension (a folder
        // entry states nothing).
        const char* raw = (const char*) header + _LOCAL_HEADER;
        bool folder = nameLength != 0 && (raw[nameLength - 1] == '/' || raw[nameLength - 1] == '\\');
        // With no archive name every non-folder entry is wanted, so the tally needs no conversion;
        // unsafe names end only the storing walk.
        if (!store && (folder || mName.Length() == 0))
        {
            if (!folder && !Tallied(*tally, method, packedSize, unpackedSize))
                return false;
            at = start + packedSize;
            continue;
        }
        wchar_t name[_NAME_CHARS];
        bool cut = false;
        // A name cut short by the buffer would be stored under a different name, so it fails the
        // walk.
        StringEncoding::Utf8ToWide(name, _NAME_CHARS, raw, nameLength, _null, &cut);
        if (cut)
            return false;
        _dword length = WideTextLength(name);
        folder = length != 0 && (name[length - 1] == L'/' || name[length - 1] == L'\\');
        wchar_t safe[_NAME_CHARS];
        // Checked only when storing: a name that CombinePathConfined refuses under an empty root
        // ends the walk.
        if (store && !folder && Path::CombinePathConfined(safe, _NAME_CHARS, L"", name) == _null)
            return false;
        bool wanted = !folder;
        if (wanted && mName.Length() != 0)
        {
            wchar_t extension[_NAME_CHARS];
            Path::GetExtensionInto(extension, _NAME_CHARS, name);
            // The extension must equal the archive's name, ignoring case; other entries are
            // skipped in both walks.
            wanted = StringPtr(extension).EqualsNoCase(mName);
        }
        if (wanted && !store && !Tallied(*tally, method, packedSize, unpackedSize))
            return false;
        if (wanted && store && !StoreEntry(name, data + start, method, crc, packedSize, unpackedSize))
            return false;
        at = start + packedSize;
    }
    return true;
}

void ZipArchive::SaveToImage(MemBuffer& /*image*/)
{
}

} // namespace Tavro
