// Read-only mapped views of files.
#include "Platform/FileView.h"

#include "Common/Memory.h"

namespace Tavro
{

FileView::FileView() : mMapping(_null), mData(_null), mSize(0)
{
}

FileView::~FileView()
{
    Unmap();
}

bool FileView::Map(const File& file)
{
    Unmap();
    if (!file.IsOpen())
        return false;
    _qword size = file.GetSize();
    // An empty file is refused, because a mapping of zero length cannot be created; the upper
    // bound keeps the view well inside the address space.
    if (size == 0 || size > (_qword) (SIZE_MAX / 2))
        return false;
    // High and low sizes of zero map the file at its current length.
    HANDLE mapping = CreateFileMappingW(file.GetHandle(), _null, PAGE_READONLY, 0, 0, _null);
    if (mapping == _null)
        return false;
    const void* data = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    if (data == _null)
    {
        CloseHandle(mapping);
        return false;
    }
    // The fields are set only after both steps succeed; since Unmap ran first, a failed Map leaves
    // nothing mapped.
    mMapping = mapping;
    mData    = static_cast<const _byte*>(data);
    mSize    = size;
    return true;
}

void FileView::Unmap()
{
    if (mData != _null)
        UnmapViewOfFile(mData);
    if (mMapping != _null)
        CloseHandle(mMapping);
    mMapping = _null;
    mData    = _null;
    mSize    = 0;
}

bool FileView::Read(void* buffer, _dword size, _qword position) const
{
    // The check on position comes first so that mSize - position cannot wrap. E.g. in a 100-byte
    // view, position 90 with size 20 fails because 20 > 10.
    if (mData == _null || position > mSize || size > mSize - position)
        return false;
    if (size != 0)
        Memory::Copy(buffer, mData + position, size);
    return true;
}

} // namespace Tavro
