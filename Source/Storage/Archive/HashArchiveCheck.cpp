// The hashed pack archive: judging the records of a file at open, against
// the file's end, its header, its item tables and each other's chunks, and
// settling what a writable open found.
#include <algorithm>

#include "Common/Array.h"
#include "Common/Log.h"
#include "Common/Memory.h"
#include "Storage/Archive/HashArchive.h"

namespace Tavro
{

namespace
{

// A stretch [mStart, mEnd) of the file and the record that claims it (null
// for the header and the tables).
struct Span
{
    _qword           mStart;
    _qword           mEnd;
    HashArchiveItem* mItem;
};

bool StartsBefore(const Span& a, const Span& b)
{
    return a.mStart != b.mStart ? a.mStart < b.mStart : a.mItem < b.mItem;
}

void SortSpans(Array<Span>& spans)
{
    std::sort(spans.GetData(), spans.GetData() + spans.GetLength(), StartsBefore);
}

// Spans sorted by start, each with the largest end up to it: an overlap
// test is one binary search.
class SpanIndex
{
public:
    void Add(_qword start, _qword end)
    {
        Span span = {start, end, _null};
        mSpans.Add(span);
    }

    void Seal()
    {
        SortSpans(mSpans);
        _qword reach = 0;
        for (_dword i = 0; i < mSpans.GetLength(); i++)
        {
            reach = std::max(reach, mSpans[i].mEnd);
            mReach.Add(reach);
        }
    }

    bool Overlaps(_qword start, _qword end) const
    {
        _dword low = 0, high = mSpans.GetLength();
        while (low < high)
        {
            _dword middle = low + (high - low) / 2;
            if (mSpans[middle].mStart < end)
                low = middle + 1;
            else
                high = middle;
        }
        return low != 0 && mReach[low - 1] > start;
    }

private:
    Array<Span>   mSpans;
    Array<_qword> mReach;
};

_qword ChunkEnd(const HashArchiveItem* item)
{
    return (_qword) item->mChunkOffset + item->mChunkLength;
}

} // namespace

// The bytes of table t: the file's header with the first table's records,
// or a linked table's header with its records.
static Span TableSpan(const Array<HashArchive::ItemTable>& tables, _dword t)
{
    const HashArchive::ItemTable& table = tables[t];
    Span span = {t == 0 ? 0 : table.mFirst - HashArchive::_TABLE_HEADER,
                 table.mFirst + (_qword) table.mCount * HashArchive::_ITEM_SIZE, _null};
    return span;
}

bool HashArchive::TablesApart(StringPtr path)
{
    Array<Span> spans;
    for (_dword t = 0; t < mItemOffsets.GetLength(); t++)
        spans.Add(TableSpan(mItemOffsets, t));
    SortSpans(spans);
    _qword reach = 0;
    for (_dword i = 0; i < spans.GetLength(); i++)
    {
        if (i != 0 && spans[i].mStart < reach)
        {
            LogFailure(L"[RM] Item table at 0x%llx overlaps another table: %ls", (unsigned long long) spans[i].mStart,
                       path.Get());
            return false;
        }
        reach = std::max(reach, spans[i].mEnd);
    }
    return true;
}

// A linked table inside a chunk in use: writing one would overwrite the other.
bool HashArchive::TablesOutsideChunks(const HashArchiveItem* block, _dword count, StringPtr path)
{
    if (mItemOffsets.GetLength() < 2)
        return true;
    SpanIndex chunks;
    for (_dword i = 0; i < count; i++)
    {
        const HashArchiveItem* item = &block[i];
        bool inUse = item->mMagicCode == _CHUNK_USE_CODE || item->mMagicCode == _CHUNK_DEL_CODE;
        if (inUse && item->mChunkOffset != 0 && item->mChunkLength != 0)
            chunks.Add(item->mChunkOffset, ChunkEnd(item));
    }
    chunks.Seal();
    for (_dword t = 1; t < mItemOffsets.GetLength(); t++)
    {
        Span span = TableSpan(mItemOffsets, t);
        if (chunks.Overlaps(span.mStart, span.mEnd))
        {
            LogFailure(L"[RM] Item table at 0x%llx lies in a chunk in use: %ls", (unsigned long long) span.mStart,
                       path.Get());
            return false;
        }
    }
    return true;
}

void HashArchive::JudgeRecords(HashArchiveItem* block, _dword count, _qword fileEnd, bool writable, StringPtr path,
                               ItemList& frees)
{
    SpanIndex tables;
    for (_dword t = 0; t < mItemOffsets.GetLength(); t++)
    {
        Span span = TableSpan(mItemOffsets, t);
        tables.Add(span.mStart, span.mEnd);
    }
    tables.Seal();

    _dword unfiled = 0, overTables = 0, kept = 0, dropped = 0;
    Array<Span> used, free;
    for (_dword i = 0; i < count; i++)
    {
        HashArchiveItem* item = &block[i];
        item->mJudged = _JUDGED_SOUND;
        _dword magic = item->mMagicCode;
        _qword dataStart = item->mDataOffset, dataEnd = dataStart + item->mDataLength;
        if (magic == _CHUNK_USE_CODE && dataEnd > fileEnd)
        {
            item->mJudged = _JUDGED_UNFILED;
            unfiled++;
            continue;
        }
        // Bytes of the header or a table change with every record written.
        if (magic == _CHUNK_USE_CODE && dataEnd > dataStart && tables.Overlaps(dataStart, dataEnd))
        {
            item->mJudged = _JUDGED_UNFILED;
            overTables++;
            continue;
        }
        // Data outside the resource's own chunk claims its space as well, so
        // that no chunk there is handed out while the resource is listed.
        Span data = {dataStart, dataEnd, item};
        // A resource without a chunk has no space to give back: its length
        // would offer the header as free space once it is removed.
        if (magic == _CHUNK_USE_CODE && item->mChunkOffset == 0)
        {
            item->mJudged = _JUDGED_KEEP_CHUNK;
            if (data.mEnd > data.mStart)
                used.Add(data);
        }
        if (item->mChunkOffset == 0 || (magic != _CHUNK_USE_CODE && magic != _CHUNK_DEL_CODE && magic != 0))
            continue;
        _qword start = item->mChunkOffset, end = ChunkEnd(item);
        bool placed = start >= _HEADER_SIZE && end > start && end <= fileEnd && !tables.Overlaps(start, end);
        Span span = {start, std::min(end, fileEnd), item};
        if (magic == 0)
        {
            // A read-only file's free chunks are never used.
            if (writable && placed)
                free.Add(span);
            else if (writable)
            {
                item->mJudged = _JUDGED_UNFILED;
                dropped++;
            }
            continue;
        }
        bool holdsData = magic == _CHUNK_DEL_CODE
                         || (item->mChunkLength >= _CHUNK_HEADER && item->mDataOffset >= start
                             && (_qword) item->mDataOffset + item->mDataLength <= end);
        if (!placed || !holdsData)
            item->mJudged = _JUDGED_KEEP_CHUNK;
        if (span.mEnd > span.mStart)
            used.Add(span);
        if (!holdsData && data.mEnd > data.mStart)
            used.Add(data);
    }

    // Chunks in use (and data outside its chunk) that overlap each other all
    // keep their space for good.
    SortSpans(used);
    SpanIndex chunks;
    HashArchiveItem* holder = _null;
    _qword reach = 0;
    for (_dword i = 0; i < used.GetLength(); i++)
    {
        const Span& span = used[i];
        if (holder != _null && span.mStart < reach)
        {
            holder->mJudged     = _JUDGED_KEEP_CHUNK;
            span.mItem->mJudged = _JUDGED_KEEP_CHUNK;
        }
        if (holder == _null || span.mEnd > reach)
        {
            holder = span.mItem;
            reach  = span.mEnd;
        }
        chunks.Add(span.mStart, span.mEnd);
    }
    chunks.Seal();
    for (_dword i = 0; i < count; i++)
        kept += block[i].mJudged == _JUDGED_KEEP_CHUNK ? 1 : 0;

    // Free chunks: only space that nothing else claims, each once.
    SortSpans(free);
    reach = 0;
    for (_dword i = 0; i < free.GetLength(); i++)
    {
        const Span& span = free[i];
        if (span.mStart < reach || chunks.Overlaps(span.mStart, span.mEnd))
        {
            span.mItem->mJudged = _JUDGED_UNFILED;
            dropped++;
            continue;
        }
        reach = span.mEnd;
        frees.Add(span.mItem);
    }

    if (unfiled != 0)
        LogFailure(L"[RM] %u items with data beyond the file ignored: %ls", unfiled, path.Get());
    if (overTables != 0)
        LogFailure(L"[RM] %u items with data over the header or a table ignored: %ls", overTables, path.Get());
    if (kept != 0)
        LogFailure(L"[RM] %u item chunks misplaced, their space is not reused: %ls", kept, path.Get());
    if (dropped != 0)
        LogFailure(L"[RM] %u free chunks outside the free space ignored: %ls", dropped, path.Get());
}

// A marker whose chunk lies beyond the file gets a chunk header of its own
// at the end of the file.
bool HashArchive::RehomeMarker(HashArchiveItem* marker)
{
    _qword end = GetFileEnd();
    const _dword chunk[4] = {_CHUNK_USE_CODE, _CHUNK_HEADER, 0, 0};
    if (end + _CHUNK_HEADER >= _POSITION_LIMIT || !mReadWriteFile.Seek(mReadWriteBase + end)
        || !mReadWriteFile.Write(chunk, sizeof(chunk)))
        return false;
    marker->mChunkOffset = (_dword) end;
    marker->mChunkLength = _CHUNK_HEADER;
    marker->mDataOffset  = (_dword) end + _CHUNK_HEADER;
    marker->mDataLength  = 0;
    return WriteItemRecord(marker);
}

bool HashArchive::SettleRecords(HashArchiveItem* block, _dword count, StringPtr path)
{
    const _qword fileEnd = GetFileEnd();
    _dword emptied = 0, cut = 0;
    ItemList markers;
    for (_dword i = 0; i < count; i++)
    {
        HashArchiveItem* item = &block[i];
        bool inUse = item->mMagicCode == _CHUNK_USE_CODE || item->mMagicCode == _CHUNK_DEL_CODE;
        if (item->mJudged == _JUDGED_UNFILED)
        {
            Memory::Fill(item, 0, _ITEM_SIZE);
            emptied++;
        }
        else if (inUse && item->mChunkOffset != 0 && ChunkEnd(item) > fileEnd)
        {
            // A record the open kept: a resource's bytes lie in the file,
            // only the chunk reaches beyond. Its space stays unused while open.
            if (item->mChunkOffset < fileEnd)
                item->mChunkLength = (_dword) (fileEnd - item->mChunkOffset);
            else if (item->mMagicCode == _CHUNK_DEL_CODE)
            {
                // Re-homed once nothing else claims space beyond the file.
                markers.Add(item);
                continue;
            }
            else
            {
                // The resource's own bytes become its chunk: space that
                // nothing else holds (the open judged them).
                item->mChunkOffset = item->mDataOffset;
                item->mChunkLength = item->mDataLength;
            }
            cut++;
        }
        else
        {
            continue;
        }
        if (!WriteItemRecord(item))
            return false;
    }
    for (_dword i = 0; i < markers.GetLength(); i++)
    {
        if (!RehomeMarker(markers[i]))
            return false;
    }
    if (emptied != 0)
        LogTrace(L"[RM] %u ignored items emptied: %ls", emptied, path.Get());
    if (cut + markers.GetLength() != 0)
        LogTrace(L"[RM] %u item chunks beyond the file given up: %ls", cut + markers.GetLength(), path.Get());
    return true;
}

} // namespace Tavro
