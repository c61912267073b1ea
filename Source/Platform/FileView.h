// A read-only mapped view of a whole open file, so that reads of many small
// regions are memory copies instead of one system call each. The view has
// the file's size at the moment it was mapped; bytes the file gains later
// lie outside it.
#pragma once

#include <windows.h>

#include "Common/Types.h"
#include "Platform/File.h"

namespace Tavro
{

class FileView
{
public:
    FileView();
    ~FileView();

    FileView(const FileView&) = delete;
    FileView& operator=(const FileView&) = delete;

    // Maps the whole file read-only (an earlier view is dropped first).
    // False, with no view, when the file is closed, empty or cannot be mapped.
    bool Map(const File& file);
    void Unmap();

    // Copies size bytes at position into buffer; false, copying nothing, when
    // there is no view or they do not all lie within it.
    bool Read(void* buffer, _dword size, _qword position) const;

    bool IsMapped() const { return mData != _null; }
    _qword GetSize() const { return mSize; }

private:
    HANDLE       mMapping;
    const _byte* mData;
    _qword       mSize;
};

} // namespace Tavro
