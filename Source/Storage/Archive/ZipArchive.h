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
    // The total that one zip may unpack to: the smaller of the limit and
    // ratio times the zip's own size. An open above it is refused before
    // anything is unpacked.
    static const _qword _DEFAULT_UNPACK_LIMIT = 0x40000000ull;   // 1 GiB
    static const _dword _DEFAULT_UNPACK_RATIO = 64;

    // Process-wide setting (0 restores a default).
    static void SetUnpackLimit(_qword limit, _dword ratio);
    static _qword GetUnpackLimit(_dword zipSize);

    // The path is also lower-cased with its slashes unified.
    ZipArchive(PlatformLock* ownerLock, StreamCount* streams, StringPtr path, StringPtr name);

    // The whole zip file, then OpenMemory on its bytes.
    bool Open(StringPtr file);
    // False at the first entry that cannot be accepted: a bad signature, flag
    // bit 7, a method other than stored or deflate, data reaching into the
    // image's last 30 bytes, a name that is not a safe relative name, sizes
    // that disagree with the data, or a CRC mismatch. The entries before it
    // stay. Folder entries ("dir/") are passed over. False before anything
    // is unpacked when the wanted entries declare more than the unpack
    // limit.
    bool OpenMemory(const void* data, _dword size);

    _dword GetType() override { return _TYPE_ZIP; }
    // A zip archive saves no image: the buffer is left as it is.
    void SaveToImage(MemBuffer& image) override;

private:
    // One walk over the local headers: with store, each wanted entry is
    // unpacked and stored; without, only their declared sizes are summed.
    bool Walk(const _byte* data, _dword size, bool store, _qword& total);
    // One entry's data at data (compressed bytes): unpacked, checked and
    // stored; false when it cannot be.
    bool StoreEntry(StringPtr name, const _byte* data, _dword method, _dword crc, _dword packedSize,
                    _dword size);
};

} // namespace Tavro
