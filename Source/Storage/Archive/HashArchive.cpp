// The hashed pack archive: opening, creating, writing and removing.
#include "Storage/Archive/HashArchive.h"

#include <new>

#include "Common/Compression.h"
#include "Common/Log.h"
#include "Common/Md5.h"
#include "Common/Memory.h"
#include "Common/Path.h"
#include "Storage/OwnerLock.h"
#include "Storage/Stream/PackStream.h"
#include "Storage/ResourceKey.h"

namespace Tavro
{

static_assert(sizeof(HashArchiveItem) == HashArchive::_ITEM_SIZE, "item records are 72 bytes");

// Pack positions are 32-bit.
static const _qword _POSITION_END = 0xFFFFFFFFull;

// The archive's consistency checks, reported under its own source name and
// the place of each check; the work goes on after a report.
static void CheckItems(bool condition, const wchar_t* expression, int line)
{
    if (!condition)
        ReportAssertion(expression, L"Source\\Storage\\HashArchive", line);
}

HashArchive::HashArchive(PlatformLock* ownerLock, StreamCount* streams, StringPtr path)
    : PackArchive(ownerLock, streams, path, L""), mProbeCursor(0), mItemCount(0), mFileItems(_null), mBaseItems(_null),
      mKeys(_null), mReadWriteBase(0), mReadOnlyBase(0)
{
}

HashArchive::~HashArchive()
{
    delete mKeys;
    Memory::Free(mFileItems);
    Memory::Free(mBaseItems);
}

_byte HashArchive::ItemKeyByte(_dword position)
{
    _dword sum = (position & 0xFF) + ((position >> 8) & 0xFF) + ((position >> 16) & 0xFF) + (position >> 24);
    return (_byte) (sum + _ITEM_KEY_CONSTANT);
}

// Records of one table, unscrambled or scrambled alike (the XOR is its own
// inverse): record j uses the key byte of position 72 x j.
static void ScrambleItems(HashArchiveItem* items, _dword count)
{
    for (_dword j = 0; j < count; j++)
        XorEncryptBytes(&items[j], HashArchive::_ITEM_SIZE, HashArchive::ItemKeyByte(j * HashArchive::_ITEM_SIZE));
}

static bool ReadAt(File& file, _qword position, void* buffer, _dword size)
{
    return file.Seek(position) && file.Read(buffer, size);
}

static bool WriteAt(File& file, _qword position, const void* buffer, _dword size)
{
    return file.Seek(position) && file.Write(buffer, size);
}

bool HashArchive::MakeKeyTable(_qword records)
{
    if (mKeys == _null)
        mKeys = new (std::nothrow) KeyTable(HashDivisorFor(records));
    return mKeys != _null;
}

void HashArchive::FileItem(HashArchiveItem* item)
{
    Hash128 key = Hash128::ConstructFromWords(item->mKey[0], item->mKey[1], item->mKey[2], 0);
    KeyTable::Iterator it = mKeys->Insert(key);
    if (it)
        it.GetValue() = item;
}

bool HashArchive::ReadHeader(File& file, StringPtr path)
{
    _dword token = 0, format = 0, reserved[4], firstCount = 0;
    _qword next = 0;
    if (!file.Seek(mBaseOffset) || !file.Read(&token, 4) || !file.Read(&format, 4))
    {
        LogFailure(L"[RM] Can't read file token: %ls", path.Get());
        return false;
    }
    if (token != _TOKEN || format != _FORMAT)
    {
        LogFailure(L"[RM] Magic error: %ls 0x%x 0x%x", path.Get(), token, format);
        return false;
    }
    const wchar_t* failure = _null;
    if (!file.Read(&mVersion, 4))
        failure = L"[RM] Read version failed: %ls";
    else if (!file.Read(reserved, sizeof(reserved)))
        failure = L"[RM] Read reserved failed: %ls";
    else if (!file.Read(&next, 8))
        failure = L"[RM] Read next item offset failed: %ls";
    else if (!file.Read(&firstCount, 4))
        failure = L"[RM] Read max file item count failed: %ls";
    if (failure != _null)
    {
        LogFailure(failure, path.Get());
        return false;
    }
    mItemOffsets.FreeData();
    ItemTable first = {firstCount, _HEADER_SIZE};
    mItemOffsets.Add(first);
    // The first table's next field sits 12 bytes before its records.
    return true;
}

// Follows the chain of item tables. Every linked table must be in the file,
// the records of all tables must fit in it, no two tables may share a byte,
// and a table may not be visited twice: the walk compares each table with one marked table, moved to the
// current one after 1, 2, 4, ... steps, which finds any loop within twice
// its length.
bool HashArchive::WalkTables(File& file, StringPtr path, _qword& total)
{
    _qword fileLength = file.GetSize();
    _qword available  = fileLength > mBaseOffset ? fileLength - mBaseOffset : 0;
    _qword next = 0;
    if (!ReadAt(file, mBaseOffset + _HEADER_SIZE - _TABLE_HEADER, &next, 8))
        return false;
    total = mItemOffsets[0].mCount;
    _qword mark = _HEADER_SIZE - _TABLE_HEADER, power = 1, steps = 0;
    while (next != 0)
    {
        if (next == mark || next < _HEADER_SIZE)
        {
            LogFailure(L"[RM] Item table chain loops at 0x%llx: %ls", (unsigned long long) next, path.Get());
            return false;
        }
        // A link to a table that the file does not hold is refused: the
        // file's growth would later put data where the link leads.
        _qword following = 0;
        _dword count = 0;
        if (!file.Seek(mBaseOffset + next) || !file.Read(&following, 8) || !file.Read(&count, 4))
        {
            LogFailure(L"[RM] Item table at 0x%llx beyond the file: %ls", (unsigned long long) next, path.Get());
            return false;
        }
        total += count;
        if (total * _ITEM_SIZE > available)
            break;
        ItemTable table = {count, next + _TABLE_HEADER};
        mItemOffsets.Add(table);
        if (++steps == power)
        {
            mark  = next;
            power *= 2;
            steps = 0;
        }
        next = following;
    }
    if (total * _ITEM_SIZE > available)
    {
        LogFailure(L"[RM] Item count %llu beyond the file: %ls", (unsigned long long) total, path.Get());
        return false;
    }
    return TablesApart(path);
}

bool HashArchive::ReadTables(File& file, StringPtr path, HashArchiveItem* block, bool writable, _dword& running,
                             ItemList& merged)
{
    for (_dword t = 0; t < mItemOffsets.GetLength(); t++)
    {
        ItemTable table = mItemOffsets[t];
        HashArchiveItem* items = block + running;
        if (table.mCount != 0 && !ReadAt(file, mBaseOffset + table.mFirst, items, table.mCount * _ITEM_SIZE))
        {
            LogFailure(L"[RM] Read item table failed at 0x%llx: %ls", (unsigned long long) table.mFirst, path.Get());
            return false;
        }
        ScrambleItems(items, table.mCount);
        running += table.mCount;
    }
    if (!TablesOutsideChunks(block, running, path))
        return false;
    _qword fileSize = file.GetSize();
    ItemList frees;
    JudgeRecords(block, running, fileSize > mBaseOffset ? fileSize - mBaseOffset : 0, writable, path, frees);
    _dword first = 0;
    for (_dword t = 0; t < mItemOffsets.GetLength(); t++)
    {
        for (_dword j = 0; j < mItemOffsets[t].mCount; j++)
        {
            HashArchiveItem* item = &block[first + j];
            item->mFromBase = writable ? 0 : 1;
            if (item->mMagicCode == _CHUNK_USE_CODE)
            {
                if (item->mJudged != _JUDGED_UNFILED)
                    FileItem(item);
            }
            else if (item->mChunkOffset != 0 && item->mMagicCode == _CHUNK_DEL_CODE)
            {
                mKeys->Remove(Hash128::ConstructFromWords(item->mKey[0], item->mKey[1], item->mKey[2], 0));
            }
            else if (item->mChunkOffset != 0 && item->mMagicCode != 0)
            {
                LogTrace(L"[RM] Invalid magic code 0x%x, offset 0x%x", item->mMagicCode, j * _ITEM_SIZE);
            }
        }
        first += mItemOffsets[t].mCount;
    }
    // The sound free chunks, in file order, so that each one joins the end
    // of the free list.
    for (_dword i = 0; i < frees.GetLength(); i++)
        FreeItem(frees[i], &merged, false);
    return true;
}

// Writes count new empty records as a table at the end of the file and links
// the last listed table to it.
bool HashArchive::AppendTable(File& file, HashArchiveItem* block, _dword first, _dword count)
{
    HashArchiveItem* items = block + first;
    for (_dword j = 0; j < count; j++)
        items[j].mMagicCode = _CHUNK_NOT_CODE;
    if (!file.SeekFromEnd(0))
        return false;
    _qword end = file.Tell() - mBaseOffset;
    if (end + _TABLE_HEADER + (_qword) count * _ITEM_SIZE > _POSITION_END)
        return false;
    ScrambleItems(items, count);
    _qword zero = 0;
    bool written = file.Write(&zero, 8) && file.Write(&count, 4) && file.Write(items, count * _ITEM_SIZE);
    ScrambleItems(items, count);
    if (!written)
        return false;
    ItemTable& last = mItemOffsets.GetLast();
    if (!WriteAt(file, mBaseOffset + last.mFirst - _TABLE_HEADER, &end, 8))
        return false;
    ItemTable table = {count, end + _TABLE_HEADER};
    mItemOffsets.Add(table);
    return true;
}

bool HashArchive::Open(StringPtr path, bool writable, _dword minimumItems, _qword baseOffset)
{
    if (!OpenFile(path, writable, baseOffset))
    {
        LogFailure(L"[RM] Open hash archive file failed: %ls", path.Get());
        return false;
    }
    File& file = writable ? mReadWriteFile : mReadOnlyFile;
    // A read-only pack does not change under us: its streams copy from a
    // view of it (through the file when it cannot be mapped).
    if (!writable)
        mReadOnlyView.Map(mReadOnlyFile);
    _qword total = 0;
    if (!ReadHeader(file, path) || !WalkTables(file, path, total))
        return false;
    if (writable && total < minimumItems)
    {
        LogTrace(L"[RM] Expand tod, need %d, current %d", minimumItems, (int) total);
        total += minimumItems;
    }
    if (total * _ITEM_SIZE >= Memory::_SIZE_LIMIT || !MakeKeyTable(total))
    {
        LogFailure(L"[RM] Too many items in hash archive: %ls", path.Get());
        return false;
    }
    HashArchiveItem* block = _null;
    if (total != 0)
    {
        block = static_cast<HashArchiveItem*>(Memory::Allocate((size_t) total * _ITEM_SIZE));
        if (block == _null)
            return false;
        Memory::Fill(block, 0, (size_t) total * _ITEM_SIZE);
    }
    if (!writable)
        mReadOnlyBase = baseOffset;
    else
        mReadWriteBase = baseOffset;
    if (writable)
    {
        // Free chunks found while reading are merged into this archive's list.
        mFileItems = block;
        mItemCount = (_dword) total;
    }
    _dword running = 0;
    ItemList merged;
    bool read = ReadTables(file, path, block, writable, running, merged);
    if (read && writable && !SettleRecords(block, running, path))
    {
        LogFailure(L"[RM] Settling damaged items failed: %ls", path.Get());
        read = false;
    }
    if (read && running < total && !AppendTable(file, block, running, (_dword) total - running))
    {
        LogFailure(L"[RM] Expand hash archive failed: %ls", path.Get());
        read = false;
    }
    // Free chunks merged while reading: their records are rewritten, so that
    // a record merged away no longer offers its old space in the file.
    for (_dword i = 0; read && i < merged.GetLength(); i++)
        WriteItemRecord(merged[i]);
    if (!read)
    {
        mKeys->Clear();
        mFreeItems.FreeData();
        if (writable)
        {
            mFileItems = _null;
            mItemCount = 0;
        }
        Memory::Free(block);
        return false;
    }
    if (!writable)
    {
        mBaseItems = block;
        mItemOffsets.FreeData();
    }
    return true;
}

bool HashArchive::Create(StringPtr path, _dword itemCount)
{
    if ((_qword) _HEADER_SIZE + (_qword) itemCount * _ITEM_SIZE > _POSITION_END
        || (_qword) itemCount * _ITEM_SIZE >= Memory::_SIZE_LIMIT || !MakeKeyTable(itemCount))
        return false;
    if (!mReadWriteFile.Create(path))
        return false;
    _dword header[10] = {_TOKEN, _FORMAT, mVersion, 0, 0, 0, 0, 0, 0, itemCount};
    if (!mReadWriteFile.Write(header, sizeof(header)))
        return false;
    HashArchiveItem* block = _null;
    if (itemCount != 0)
    {
        block = static_cast<HashArchiveItem*>(Memory::Allocate((size_t) itemCount * _ITEM_SIZE));
        if (block == _null)
            return false;
        Memory::Fill(block, 0, (size_t) itemCount * _ITEM_SIZE);
        for (_dword j = 0; j < itemCount; j++)
            block[j].mMagicCode = _CHUNK_NOT_CODE;
        ScrambleItems(block, itemCount);
        bool written = mReadWriteFile.Write(block, itemCount * _ITEM_SIZE);
        ScrambleItems(block, itemCount);
        if (!written)
        {
            Memory::Free(block);
            return false;
        }
    }
    mFileItems     = block;
    mItemCount     = itemCount;
    mReadWriteBase = 0;
    mBaseOffset    = 0;
    mWritable      = 1;
    mReadOnly      = 0;
    mItemOffsets.FreeData();
    ItemTable table = {itemCount, _HEADER_SIZE};
    mItemOffsets.Add(table);
    return true;
}

void HashArchive::SetVersion(_dword version)
{
    OwnerLockScope scope(mOwnerLock);
    mVersion = version;
    if (!mReadWriteFile.IsOpen())
        return;
    _qword position = mReadWriteFile.Tell();
    WriteAt(mReadWriteFile, mReadWriteBase + 8, &version, 4);
    mReadWriteFile.Seek(position);
}

IDataStream* HashArchive::OpenStream(StringPtr name)
{
    OwnerLockScope scope(mOwnerLock);
    if (mKeys == _null)
        return _null;
    KeyTable::Iterator it = mKeys->Find(ResourceKey(name));
    if (!it)
        return _null;
    const HashArchiveItem* item = it.GetValue();
    bool fromBase = item->mFromBase != 0;
    wchar_t streamName[ResourceKey::_NAME_CHARS];
    Path::CombinePath(streamName, ResourceKey::_NAME_CHARS, mPath, name);
    return new (std::nothrow)
        PackStream(mOwnerLock, mStreams, streamName, fromBase ? &mReadOnlyFile : &mReadWriteFile,
                   (fromBase ? mReadOnlyBase : mReadWriteBase) + item->mDataOffset, item->mDataLength,
                   item->mDigest, item->mScrambled != 0, fromBase ? &mReadOnlyView : _null);
}

bool HashArchive::WriteResource(StringPtr name, const void* data, _dword size, const Hash128& digest)
{
    OwnerLockScope scope(mOwnerLock);
    return WriteItem(name, data, size, digest, false);
}

bool HashArchive::GetResourceInfo(StringPtr name, _dword& length, Hash128& digest)
{
    OwnerLockScope scope(mOwnerLock);
    KeyTable::Iterator it = mKeys != _null ? mKeys->Find(ResourceKey(name)) : KeyTable::Iterator();
    if (!it)
        return false;
    length = it.GetValue()->mDataLength;
    digest = it.GetValue()->mDigest;
    return true;
}

bool HashArchive::HasResource(StringPtr name)
{
    OwnerLockScope scope(mOwnerLock);
    return mKeys != _null && mKeys->Find(ResourceKey(name)).IsValid();
}

_dword HashArchive::EnumerateResources(ResourceCallback callback, void* context1, void* context2)
{
    OwnerLockScope scope(mOwnerLock);
    if (mKeys == _null)
        return 0;
    if (callback == _null)
        return mKeys->GetCount();
    for (KeyTable::Iterator it = mKeys->GetHead(); it; it.Next())
    {
        if (!callback(ResourceKey::ToName(it.GetKey()), context1, context2))
            return (_dword) -1;
    }
    return mKeys->GetCount();
}

bool HashArchive::RemoveResource(StringPtr name)
{
    OwnerLockScope scope(mOwnerLock);
    KeyTable::Iterator it = mKeys != _null ? mKeys->Find(ResourceKey(name)) : KeyTable::Iterator();
    if (!it)
        return false;
    HashArchiveItem* item = it.GetValue();
    if (item->mFromBase != 0)
    {
        Hash128 digest = item->mDigest;
        mKeys->Remove(it);
        return WriteItem(name, _null, 0, digest, true);
    }
    ItemList affected;
    if (item->mJudged == _JUDGED_KEEP_CHUNK)
    {
        // Space that another record or the file's own tables may claim is
        // never handed out: the record is emptied, its chunk left alone.
        Memory::Fill(item, 0, _ITEM_SIZE);
        affected.Add(item);
    }
    else
    {
        FreeItem(item, &affected, true);
    }
    mKeys->Remove(it);
    for (_dword i = 0; i < affected.GetLength(); i++)
    {
        if (!WriteItemRecord(affected[i]))
            return false;
    }
    return true;
}

_qword HashArchive::GetFileEnd()
{
    _qword size = mReadWriteFile.GetSize();
    return size > mReadWriteBase ? size - mReadWriteBase : 0;
}

bool HashArchive::WriteItem(StringPtr name, const void* data, _dword size, const Hash128& digest, bool marker)
{
    RemoveResource(name);
    ResourceKey key(name);
    HashArchiveItem* item = size <= _POSITION_END - _CHUNK_HEADER ? TakeFreeItem(size + _CHUNK_HEADER) : _null;
    if (item == _null)
    {
        LogTrace(L"[RM] Free item not found: %ls", name.Get());
        return false;
    }
    if (item->mChunkOffset == 0)
    {
        _qword end = GetFileEnd();
        if (end + size + _CHUNK_HEADER > _POSITION_END)
        {
            LogFailure(L"[RM] Hash archive would grow beyond 4 GB: %ls", name.Get());
            return false;
        }
        item->mChunkOffset = (_dword) end;
        item->mChunkLength = size + _CHUNK_HEADER;
    }
    _dword chunkOffset = item->mChunkOffset, chunkLength = item->mChunkLength;
    Memory::Fill(item, 0, _ITEM_SIZE);
    item->mMagicCode   = marker ? _CHUNK_DEL_CODE : _CHUNK_USE_CODE;
    item->mChunkOffset = chunkOffset;
    item->mChunkLength = chunkLength;
    item->mDataOffset  = chunkOffset + _CHUNK_HEADER;
    item->mDataLength  = size;
    item->mCompressed  = Compression::IsCompressed(data, size) ? 1 : 0;
    item->mKey[0]      = key.mWords[0];
    item->mKey[1]      = key.mWords[1];
    item->mKey[2]      = key.mWords[2];
    item->mDigest      = digest;

    _dword chunk[4] = {_CHUNK_USE_CODE, chunkLength, 0, 0};
    if (!WriteAt(mReadWriteFile, mReadWriteBase + chunkOffset, chunk, sizeof(chunk)))
    {
        LogTrace(L"[RM] Writing chunk header failed: %ls", name.Get());
        return false;
    }
    if (size != 0 && !mReadWriteFile.Write(data, size))
    {
        LogTrace(L"[RM] Writing resource failed: %ls", name.Get());
        return false;
    }
    if (!WriteItemRecord(item))
    {
        LogTrace(L"[RM] Write file item fail in hash archive: %ls", name.Get());
        return false;
    }
    if (!marker)
        FileItem(item);
    return true;
}

bool HashArchive::GetItemPosition(const HashArchiveItem* item, _qword& position, _dword& place)
{
    CheckItems(mItemOffsets.GetLength() != 0, L"mItemOffsets.Length( ) != 0", 554);
    if (mFileItems == _null || item < mFileItems || item >= mFileItems + mItemCount)
        return false;
    _dword index = (_dword) (item - mFileItems);
    _dword i     = 0;
    for (; i < mItemOffsets.GetLength(); i++)
    {
        const ItemTable& table = mItemOffsets[i];
        if (index < table.mCount)
        {
            place    = index * _ITEM_SIZE;
            position = table.mFirst + place;
            return true;
        }
        index -= table.mCount;
    }
    CheckItems(mItemOffsets.GetLength() != i, L"mItemOffsets.Length( ) != i", 568);
    return false;
}

bool HashArchive::WriteItemRecord(const HashArchiveItem* item)
{
    _qword position = 0;
    _dword place    = 0;
    if (!GetItemPosition(item, position, place))
        return false;
    HashArchiveItem copy = *item;
    copy.mFromBase = 0;
    copy.mJudged   = 0;
    XorEncryptBytes(&copy, _ITEM_SIZE, ItemKeyByte(place));
    return WriteAt(mReadWriteFile, mReadWriteBase + position, &copy, _ITEM_SIZE);
}

HashArchiveItem* HashArchive::ProbeEmptyItem()
{
    for (_dword probed = 0; probed < mItemCount; probed++)
    {
        HashArchiveItem* item = &mFileItems[mProbeCursor];
        if (item->mChunkOffset == 0)
        {
            // A record in use without a chunk is a damaged one: never reused,
            // since the key table still leads to it.
            CheckItems(item->mMagicCode != _CHUNK_USE_CODE, L"freeitem->mMagicCode != _CHUNK_USE_CODE", 486);
            if (item->mMagicCode != _CHUNK_USE_CODE)
                return item;
        }
        mProbeCursor = (mProbeCursor + 1) % mItemCount;
    }
    return _null;
}

// A record for a resource of size bytes (chunk header included): a free
// chunk of exactly that size, else an empty record, given the front of a
// larger free chunk when there is one (else no chunk: the resource goes to
// the end of the file). The record is found before any chunk is shortened,
// so that no space is lost when there is none.
HashArchiveItem* HashArchive::TakeFreeItem(_dword size)
{
    _dword fit = (_dword) -1, small = (_dword) -1;
    for (_dword i = 0; i < mFreeItems.GetLength(); i++)
    {
        if (mFreeItems[i]->mChunkLength >= size)
        {
            fit = i;
            break;
        }
        if (small == (_dword) -1 || mFreeItems[i]->mChunkLength < mFreeItems[small]->mChunkLength)
            small = i;
    }
    if (fit != (_dword) -1 && mFreeItems[fit]->mChunkLength == size)
    {
        HashArchiveItem* item = mFreeItems[fit];
        mFreeItems.RemoveAt(fit);
        return item;
    }
    if (mFileItems == _null)
        return _null;

    HashArchiveItem* item = ProbeEmptyItem();
    HashArchiveItem* leaked = _null;
    if (item == _null)
    {
        if (small == (_dword) -1)
            return _null;
        leaked = mFreeItems[small];
        item   = leaked;
    }

    _dword chunk = 0;
    if (fit != (_dword) -1)
    {
        HashArchiveItem* free = mFreeItems[fit];
        chunk = free->mChunkOffset;
        free->mChunkOffset += size;
        free->mChunkLength -= size;
        if (!WriteItemRecord(free))
            chunk = 0;
    }
    if (leaked != _null)
    {
        LogTrace(L"[RM] Tod leaks at %d - %d, new item at %d - %d", leaked->mChunkOffset, leaked->mChunkLength,
                 chunk, size);
        mFreeItems.Remove(leaked);
        item->mChunkOffset = chunk;
        item->mChunkLength = size;
    }
    else if (chunk != 0)
    {
        item->mChunkOffset = chunk;
        item->mChunkLength = size;
    }
    return item;
}

static void AddAffected(Array<HashArchiveItem*>* affected, HashArchiveItem* item)
{
    if (affected == _null)
        return;
    for (_dword i = 0; i < affected->GetLength(); i++)
    {
        if ((*affected)[i] == item)
            return;
    }
    affected->Add(item);
}

// Keeps a record's chunk, forgets the rest: a free chunk.
static void MakeFreeChunk(HashArchiveItem* item)
{
    _dword offset = item->mChunkOffset, length = item->mChunkLength;
    Memory::Fill(item, 0, HashArchive::_ITEM_SIZE);
    item->mChunkOffset = offset;
    item->mChunkLength = length;
}

// The record's chunk joins the free chunks, merged with a neighbour that
// ends where it starts or starts where it ends. The records whose file
// copies changed go to the affected list, if there is one; a free chunk that
// then ends the file is cut off when asked.
void HashArchive::FreeItem(HashArchiveItem* item, ItemList* affected, bool cutEnd)
{
    _qword end = (_qword) item->mChunkOffset + item->mChunkLength;
    bool placed = false;
    // A chunk after every free chunk (the open hands them over in file
    // order) joins the last one or the end of the list without a walk.
    HashArchiveItem* last = mFreeItems.GetLength() != 0 ? mFreeItems.GetLast() : _null;
    if (last == _null || (_qword) last->mChunkOffset + last->mChunkLength < item->mChunkOffset)
    {
        MakeFreeChunk(item);
        mFreeItems.Add(item);
        placed = true;
    }
    for (_dword i = 0; i < mFreeItems.GetLength() && !placed; i++)
    {
        HashArchiveItem* free = mFreeItems[i];
        if (free->mChunkOffset == end)
        {
            free->mChunkOffset = item->mChunkOffset;
            free->mChunkLength += item->mChunkLength;
            AddAffected(affected, free);
            Memory::Fill(item, 0, _ITEM_SIZE);
            placed = true;
        }
        else if ((_qword) free->mChunkOffset + free->mChunkLength == item->mChunkOffset)
        {
            free->mChunkLength += item->mChunkLength;
            if (i + 1 < mFreeItems.GetLength()
                && mFreeItems[i + 1]->mChunkOffset == (_qword) free->mChunkOffset + free->mChunkLength)
            {
                HashArchiveItem* next = mFreeItems[i + 1];
                free->mChunkLength += next->mChunkLength;
                mFreeItems.RemoveAt(i + 1);
                Memory::Fill(next, 0, _ITEM_SIZE);
                AddAffected(affected, next);
            }
            AddAffected(affected, free);
            Memory::Fill(item, 0, _ITEM_SIZE);
            placed = true;
        }
        else if (free->mChunkOffset > end)
        {
            MakeFreeChunk(item);
            mFreeItems.Insert(item, i);
            placed = true;
        }
    }
    if (!placed)
    {
        MakeFreeChunk(item);
        mFreeItems.Add(item);
    }
    if (affected == _null)
        return;
    AddAffected(affected, item);
    if (cutEnd)
        CutFileEnd(*affected);
}

// A free chunk that ends the file is cut off.
void HashArchive::CutFileEnd(ItemList& affected)
{
    CheckItems(mFreeItems.GetLength() > 0, L"mFreeItems.Length( ) > 0", 393);
    if (mFreeItems.GetLength() == 0)
        return;
    HashArchiveItem* last = mFreeItems.GetLast();
    _qword lastEnd = (_qword) last->mChunkOffset + last->mChunkLength;
    _qword fileEnd = GetFileEnd();
    CheckItems(lastEnd <= fileEnd, L"lastitem->mChunkOffset + lastitem->mChunkLength <= filelength", 399);
    if (lastEnd != fileEnd || !mReadWriteFile.SetLength(mReadWriteBase + last->mChunkOffset))
        return;
    mFreeItems.RemoveAt(mFreeItems.GetLength() - 1);
    Memory::Fill(last, 0, _ITEM_SIZE);
    AddAffected(&affected, last);
}

} // namespace Tavro
