/*
 * File wraps one handle and keeps null as its only closed state, which every open, close and
 * attach step preserves. The opening calls close first, then go through Open, which maps
 * INVALID_HANDLE_VALUE to null. Reads and writes are single system calls whose success depends on
 * whether the caller passes a count, and ReadAll builds on Read.
 */
#include "Platform/File.h"

#include "Common/Log.h"
#include "Common/MemBuffer.h"
#include "Common/Path.h"
#include "Platform/FileSystem.h"

namespace Tavro
{

// This is ReadAll's limit, because the size is passed on as a _dword.
static const _qword _MAX_READ_ALL = 0x7FFFFFFF;

// Clears the read-only attribute of an existing file, keeping the others.
static void ClearReadOnly(const wchar_t* path)
{
    // Does nothing for a missing file or one that is already writable.
    DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) == 0)
        return;
    SetFileAttributesW(path, attributes & ~FILE_ATTRIBUTE_READONLY);
}

// The result of a system read or write that went through: with a count the
// caller learns how much moved; without one, everything must have moved.
static bool TransferResult(DWORD done, _dword size, _dword* count)
{
    // For example, a 100-byte read that gets 60 bytes fails without a count but succeeds with a
    // count of 60.
    if (count == _null)
        return done == size;
    *count = done;
    return true;
}

File::File() : mHandle(_null)
{
}

File::~File()
{
    Close();
}

bool File::Open(StringPtr path, DWORD access, DWORD share, DWORD disposition)
{
    HANDLE handle = CreateFileW(path.Get(), access, share, _null, disposition,
                                FILE_ATTRIBUTE_NORMAL, _null);
    mHandle = handle == INVALID_HANDLE_VALUE ? _null : handle;
    return mHandle != _null;
}

bool File::Create(StringPtr path)
{
    Close();
    // Folder creation and read-only clearing are not checked, so only the open decides the result.
    String folder = Path::GetDirectory(path, true);
    CreateDirectoryPath(folder);
    ClearReadOnly(path.Get());
    return Open(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS);
}

bool File::OpenRead(StringPtr path)
{
    Close();
    return Open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
}

bool File::OpenReadWrite(StringPtr path)
{
    Close();
    ClearReadOnly(path.Get());
    return Open(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING);
}

bool File::SetLength(_qword length)
{
    if (mHandle == _null)
        return false;
    // The position is saved, the end is set by moving to length, and the position is restored. For
    // example, at position 500 with length 100, the file ends at 100 and the position returns to
    // 500.
    LARGE_INTEGER zero, position, target;
    zero.QuadPart = 0;
    if (!SetFilePointerEx(mHandle, zero, &position, FILE_CURRENT))
        return false;
    target.QuadPart = (LONGLONG) length;
    if (!SetFilePointerEx(mHandle, target, _null, FILE_BEGIN))
        return false;
    if (!SetEndOfFile(mHandle))
        return false;
    return SetFilePointerEx(mHandle, position, _null, FILE_BEGIN) != FALSE;
}

_qword File::GetSize() const
{
    LARGE_INTEGER size;
    // A closed File and a failed query both report 0, the same as an empty file.
    if (mHandle == _null || !GetFileSizeEx(mHandle, &size))
        return 0;
    return (_qword) size.QuadPart;
}

bool File::Seek(_qword position)
{
    if (mHandle == _null)
        return false;
    LARGE_INTEGER target;
    target.QuadPart = (LONGLONG) position;
    return SetFilePointerEx(mHandle, target, _null, FILE_BEGIN) != FALSE;
}

bool File::SeekFromEnd(long long offset)
{
    if (mHandle == _null)
        return false;
    LARGE_INTEGER target;
    target.QuadPart = offset;
    return SetFilePointerEx(mHandle, target, _null, FILE_END) != FALSE;
}

_qword File::Tell() const
{
    if (mHandle == _null)
        return 0;
    LARGE_INTEGER zero, position;
    zero.QuadPart = 0;
    if (!SetFilePointerEx(mHandle, zero, &position, FILE_CURRENT))
        return 0;
    return (_qword) position.QuadPart;
}

bool File::Read(void* buffer, _dword size, _dword* count)
{
    if (count != _null)
        *count = 0;
    // A zero-size read is accepted before the handle is checked, whereas Write checks the handle
    // first.
    if (size == 0)
        return true;
    if (mHandle == _null)
        return false;
    TAVRO_ASSERT(buffer != _null);
    if (buffer == _null)
        return false;

    DWORD done = 0;
    if (!ReadFile(mHandle, buffer, size, &done, _null))
        return false;
    return TransferResult(done, size, count);
}

bool File::Write(const void* buffer, _dword size, _dword* count)
{
    if (count != _null)
        *count = 0;
    if (mHandle == _null)
        return false;
    if (size == 0)
        return true;
    TAVRO_ASSERT(buffer != _null);
    if (buffer == _null)
        return false;

    DWORD done = 0;
    if (!WriteFile(mHandle, buffer, size, &done, _null))
        return false;
    return TransferResult(done, size, count);
}

bool File::ReadAll(MemBuffer& buffer)
{
    if (mHandle == _null)
        return false;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(mHandle, &size) || (_qword) size.QuadPart > _MAX_READ_ALL)
        return false;
    // The buffer is created even for size 0, so an empty file gives an empty buffer and true.
    buffer.Create((_dword) size.QuadPart);
    if (size.QuadPart == 0)
        return true;
    // No count is passed, so every byte must arrive in this one read, and this holds only when the
    // position is at the start.
    return Read(buffer.GetData(), (_dword) size.QuadPart);
}

void File::Close()
{
    if (mHandle != _null)
        CloseHandle(mHandle);
    mHandle = _null;
}

void File::Attach(File& other)
{
    // Attaching a File to itself changes nothing.
    if (&other == this)
        return;
    AttachHandle(other.Detach());
}

void File::AttachHandle(HANDLE handle)
{
    Close();
    mHandle = handle == INVALID_HANDLE_VALUE ? _null : handle;
}

// The returned handle now belongs to the caller, who must close it.
HANDLE File::Detach()
{
    HANDLE handle = mHandle;
    mHandle = _null;
    return handle;
}

HANDLE File::GetHandle() const
{
    return mHandle;
}

bool File::IsOpen() const
{
    return mHandle != _null;
}

} // namespace Tavro
