// The archive base and its image writer.
#include "Storage/Archive/DataArchive.h"

#include "Common/Compression.h"
#include "Common/Kernel.h"
#include "Common/Log.h"
#include "Common/MemBuffer.h"
#include "Common/Memory.h"
#include "Storage/IResourceManager.h"

namespace Tavro
{

DataArchive::DataArchive(PlatformLock* ownerLock, StreamCount* streams, StringPtr path, StringPtr name)
    : mOwnerLock(ownerLock), mStreams(streams), mPath(path), mName(name), mVersion(0), mReadOnly(0), mNameSet(397)
{
    mPath.Trim(L"\\/ ");
    mPath.ReplaceChar(L'/', L'\\');
    if (StringPtr(mPath).EqualsText(L"."))
        mPath.AssignText(L"");
}

DataArchive::~DataArchive()
{
}

void DataArchive::SaveToImage(MemBuffer& image)
{
    image.Clear();
    EnumerateResources(&DataArchive::WriteImageEntry, &image, _null);
    image.Resize((_dword) (image.GetCursor() - image.GetData()));
    if (image.GetSize() != 0)
        Compression::CompressBuffer(image, Compression::_METHOD_LZMA);
}

// One image entry: the name's length in UTF-16 units, the name and its NUL,
// the data's length and the data, all numbers little-endian.
bool DataArchive::WriteImageEntry(StringPtr name, void* context, void* /*unused*/)
{
    MemBuffer* image = static_cast<MemBuffer*>(context);
    if (image == _null)
        ReportAssertion(L"arcfile != _null", L"Source\\Storage\\DataArchive", 16);
    IResourceManager* manager = Kernel::GetResourceManager();
    if (image == _null || manager == _null)
        return true;

    MemBuffer data;
    manager->LoadResourceData(name, data, true);
    if (data.GetSize() == 0)
        return true;

    _dword nameLength = name.Length();
    _qword entrySize  = 8 + 2 * ((_qword) nameLength + 1) + data.GetSize();
    _dword offset     = (_dword) (image->GetCursor() - image->GetData());
    if ((_qword) offset + entrySize >= Memory::_SIZE_LIMIT)
    {
        LogFailure(L"[RM] Archive image too large at : %ls", name.Get());
        return true;
    }
    // The block grows to twice its size (at least to the entry's end), so
    // that an image of n entries is copied O(log n) times, not n times;
    // SaveToImage cuts it to the bytes written.
    _qword needed = offset + entrySize;
    if (image->GetSize() < needed)
    {
        _qword grown = (_qword) image->GetSize() * 2;
        if (grown < needed)
            grown = needed;
        if (grown >= Memory::_SIZE_LIMIT)
            grown = needed;
        if (!image->Resize((_dword) grown) && !image->Resize((_dword) needed))
            return true;
    }

    _byte* out = image->GetData() + offset;
    _dword dataLength = data.GetSize();
    Memory::Copy(out, &nameLength, 4);
    out += 4;
    for (_dword i = 0; i <= nameLength; i++, out += 2)
    {
        _word unit = (_word) name.Get()[i];
        Memory::Copy(out, &unit, 2);
    }
    Memory::Copy(out, &dataLength, 4);
    out += 4;
    Memory::Copy(out, data.GetData(), dataLength);
    image->Seek((int) (offset + entrySize));
    return true;
}

} // namespace Tavro
