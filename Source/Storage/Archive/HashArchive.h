// HashArchive: resources in one ".tod" pack file, filed under their keys (the
// file holds no names). The file is a 40-byte header, a chain of tables of
// 72-byte item records (each record XOR-scrambled with a byte of its place in
// its table) and the resources' bytes, each behind a 16-byte chunk header.
// Records and chunk space are reused after removals, new records come as a
// whole table appended to the file, and free space at the end is cut off.
//
// A pair is a read-only base file opened first and a writable file opened or
// created after it: the writable file receives every write, and a removal of
// a base resource writes a "DEL" record that hides it.
//
// Every position stored in the file is relative to the pack's base offset
// (its start inside a larger file; 0 for a stand-alone file).
#pragma once

#include "Common/Array.h"
#include "Common/Hash.h"
#include "Storage/Archive/PackArchive.h"

namespace Tavro
{

// One item record as it lies in the file (little-endian), unscrambled.
struct HashArchiveItem
{
    _dword  mMagicCode;     // _CHUNK_USE_CODE, _CHUNK_DEL_CODE, _CHUNK_NOT_CODE or 0
    _dword  mChunkOffset;   // the chunk header's position; 0: no chunk
    _dword  mChunkLength;   // data length + 16
    _dword  mDataOffset;    // chunk offset + 16
    _dword  mDataLength;
    _dword  mCompressed;    // 1 when the data is a compressed block
    _dword  mReserved1[2];
    _dword  mScrambled;     // non-zero: the data is scrambled with the pack key
    _dword  mKey[3];        // key words 0 to 2 (word 3 is 0)
    _dword  mFromBase;      // written as 0; in memory 1 for a base file's record
    _dword  mJudged;        // written as 0; in memory how the open judged it
    Hash128 mDigest;
};

class HashArchive : public PackArchive
{
public:
    static const _dword _TOKEN           = 0x00485350;   // "PSH"
    static const _dword _FORMAT          = 1;
    static const _dword _CHUNK_USE_CODE  = 0x00455355;   // "USE"
    static const _dword _CHUNK_DEL_CODE  = 0x004C4544;   // "DEL"
    static const _dword _CHUNK_NOT_CODE  = 0x00544F4E;   // "NOT"
    static const _dword _HEADER_SIZE     = 40;
    static const _dword _TABLE_HEADER    = 12;
    static const _dword _ITEM_SIZE       = 72;
    static const _dword _CHUNK_HEADER    = 16;
    // The format's fixed part of every record's key byte.
    static const _byte  _ITEM_KEY_CONSTANT = 0xA5;
    // What the open found of a record (HashArchiveItem::mJudged).
    static const _dword _JUDGED_SOUND      = 0;
    // Refused: a resource whose data lies beyond the file or over a table,
    // or a free chunk outside the free space; neither filed nor freed, and
    // emptied for good by a writable open.
    static const _dword _JUDGED_UNFILED    = 1;
    static const _dword _JUDGED_KEEP_CHUNK = 2;   // its chunk is never reused

    HashArchive(PlatformLock* ownerLock, StreamCount* streams, StringPtr path);
    ~HashArchive() override;

    // The XOR byte of the record at byte position position of its table.
    static _byte ItemKeyByte(_dword position);

    // Opens an existing pack (writable: read-write, appending a table when it
    // holds fewer than minimumItems records). A second open of a writable
    // file after a read-only one makes a pair. A writable open forgets for
    // good what it refuses and leaves no claim on space beyond the end of
    // the file, where the file grows (SettleRecords).
    bool Open(StringPtr path, bool writable, _dword minimumItems, _qword baseOffset);
    // A new pack file of itemCount empty records (an existing file is
    // replaced); after a read-only open it makes a pair.
    bool Create(StringPtr path, _dword itemCount);

    _dword GetType() override { return _TYPE_HASH; }
    void SetVersion(_dword version) override;
    IDataStream* OpenStream(StringPtr name) override;
    bool WriteResource(StringPtr name, const void* data, _dword size, const Hash128& digest) override;
    bool RemoveResource(StringPtr name) override;
    bool GetResourceInfo(StringPtr name, _dword& length, Hash128& digest) override;
    bool HasResource(StringPtr name) override;
    // Names are the keys' "<" forms; a false answer stops the walk and the
    // result is -1.
    _dword EnumerateResources(ResourceCallback callback, void* context1, void* context2) override;

    struct ItemTable
    {
        _dword mCount;
        _qword mFirst;   // position of the table's first record
    };

private:
    typedef Hash<Hash128, HashArchiveItem*> KeyTable;
    typedef Array<HashArchiveItem*> ItemList;

    bool ReadHeader(File& file, StringPtr path);
    bool WalkTables(File& file, StringPtr path, _qword& total);
    // No two tables (the first with the file's header) share a byte; a
    // linked table that lies in another one's records is refused, since
    // writing a record of one rewrites the other (HashArchiveCheck.cpp).
    bool TablesApart(StringPtr path);
    // No linked table lies in the chunk of a record in use (HashArchiveCheck.cpp).
    bool TablesOutsideChunks(const HashArchiveItem* block, _dword count, StringPtr path);
    bool ReadTables(File& file, StringPtr path, HashArchiveItem* block, bool writable, _dword& running,
                    ItemList& merged);
    // Judges the records of a file of fileEnd bytes (HashArchiveCheck.cpp):
    // a resource whose data lies beyond the file or over the header or a
    // table is not filed; a chunk that is not inside the file after the
    // header, or that overlaps a table, another chunk or a resource's data
    // outside its chunk, is never reused; a free chunk so placed is dropped
    // (judged unfiled). The sound free chunks go to frees in file order.
    void JudgeRecords(HashArchiveItem* block, _dword count, _qword fileEnd, bool writable, StringPtr path,
                      ItemList& frees);
    // Settles a writable open's records in memory and in the file
    // (HashArchiveCheck.cpp): a refused record is emptied, so that no later
    // open finds it again once the file has grown over the space it names;
    // a chunk in use that ends beyond the file is cut at its end; a resource
    // whose chunk lies wholly beyond takes the span of its bytes (they are
    // in the file) as its chunk; a removal marker whose chunk lies wholly
    // beyond gets a new one at the end of the file. False when a record
    // cannot be written.
    bool SettleRecords(HashArchiveItem* block, _dword count, StringPtr path);
    // Gives a removal marker a new chunk at the end of the file.
    bool RehomeMarker(HashArchiveItem* marker);
    bool AppendTable(File& file, HashArchiveItem* block, _dword first, _dword count);
    bool MakeKeyTable(_qword records);
    void FileItem(HashArchiveItem* item);

    bool WriteItem(StringPtr name, const void* data, _dword size, const Hash128& digest, bool marker);
    HashArchiveItem* TakeFreeItem(_dword size);
    HashArchiveItem* ProbeEmptyItem();
    void FreeItem(HashArchiveItem* item, ItemList* affected, bool cutEnd);
    void CutFileEnd(ItemList& affected);
    // The record's file position and its byte position in its table.
    bool GetItemPosition(const HashArchiveItem* item, _qword& position, _dword& place);
    bool WriteItemRecord(const HashArchiveItem* item);
    _qword GetFileEnd();

    _dword           mProbeCursor;
    _dword           mItemCount;
    HashArchiveItem* mFileItems;
    HashArchiveItem* mBaseItems;
    ItemList         mFreeItems;
    Array<ItemTable> mItemOffsets;
    KeyTable*        mKeys;
    _qword           mReadWriteBase;
    _qword           mReadOnlyBase;
};

} // namespace Tavro
