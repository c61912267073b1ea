// ZipArchive: a zip image, read from a file or from memory, whose accepted
// entries are all unpacked into memory at open; from then on it behaves as a
// memory archive (MemEntryTable). Only the local file headers are walked (the
// central directory is not read); stored and raw-deflate entries are
// accepted, each checked against its CRC-32, which becomes word 0 of its
// digest. An archive with a name keeps only the entries whose extension is
// that name. Entries unpack into blocks of EntryBlockPool, which keeps the
// blocks of closed archives for the next open.
#pragma once

#include "Storage/Archive/MemEntryArchive.h"

namespace Tavro
{

class ZipArchive : public MemEntryArchive
{
public:
    // What an open believes before it unpacks anything: no wanted entry may
    // state more bytes than its compressed bytes can make (deflate: 1032
    // from each compressed byte, as a 258-byte match takes at least a 1-bit
    // length code and a 1-bit distance code; stored: the same count), and
    // the wanted entries together may state at most the unpack limit.
    static constexpr _qword _DEFLATE_MAX_RATIO    = 1032;
    static constexpr _qword _DEFAULT_UNPACK_LIMIT = 0x40000000ull;   // 1 GiB

    // Process-wide setting of the unpack limit (0 restores the default).
    static void SetUnpackLimit(_qword limit);
    static _qword GetUnpackLimit();
    // The most bytes that the entry's compressed bytes can unpack to.
    static _qword GetUnpackCeiling(_dword method, _dword packedSize);

    // The path is also lower-cased with its slashes unified.
    ZipArchive(PlatformLock* ownerLock, StreamCount* streams, StringPtr path, StringPtr name);

    // The whole zip file, then OpenMemory on its bytes.
    bool Open(StringPtr file);
    // False at the first entry that cannot be accepted: a bad signature, flag
    // bit 7, a method other than stored or deflate, data reaching into the
    // image's last 30 bytes, a name that is not a safe relative name, sizes
    // that disagree with the data, or a CRC mismatch. The entries before it
    // stay. Folder entries ("dir/") are passed over. False before anything
    // is unpacked when a wanted entry states more than its ceiling or the
    // wanted entries state more than the unpack limit; an entry that
    // unpacks to more than it states is stopped there and refused.
    bool OpenMemory(const void* data, _dword size);

    _dword GetType() override { return _TYPE_ZIP; }
    // A zip archive saves no image: the buffer is left as it is.
    void SaveToImage(MemBuffer& image) override;

private:
    // What the wanted entries state, up to the first entry that cannot be
    // accepted.
    struct Tally
    {
        _qword mTotal;
        _dword mPackedSize;   // of the first entry that states too much
        _dword mStatedSize;
        bool   mBeyondCeiling;
    };

    // One walk over the local headers: without a tally, each wanted entry
    // is unpacked and stored; with one, only their stated sizes are tallied.
    bool Walk(const _byte* data, _dword size, Tally* tally);
    // Adds an entry's stated size to the tally; false, noting the entry,
    // when it states more than its ceiling.
    static bool Tallied(Tally& tally, _dword method, _dword packedSize, _dword statedSize);
    // One entry's data at data (compressed bytes): unpacked, checked and
    // stored; false when it cannot be.
    bool StoreEntry(StringPtr name, const _byte* data, _dword method, _dword crc, _dword packedSize,
                    _dword size);
};

} // namespace Tavro
