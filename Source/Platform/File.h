// One operating-system file handle.
#pragma once

#include <windows.h>

#include "Common/String.h"
#include "Common/Types.h"

namespace Tavro
{

class MemBuffer;

// A closed File holds null (a failed open never keeps INVALID_HANDLE_VALUE).
// Each opening operation first closes a handle that is still open; destroying
// a File closes its handle. Sizes and positions are 64-bit.
class File
{
public:
    File();
    ~File();

    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Creates the missing folders of the path and the file itself (an
    // existing file loses its read-only attribute and is truncated). Read and
    // write access; others may only read it while it is open.
    bool Create(StringPtr path);
    // Opens an existing file for reading; others may read and write it.
    bool OpenRead(StringPtr path);
    // Opens an existing file for reading and writing after clearing its
    // read-only attribute; others may only read it while it is open.
    bool OpenReadWrite(StringPtr path);

    // Sets the end of file at length; the position stays where it was, even
    // when that now lies beyond the end.
    bool SetLength(_qword length);
    _qword GetSize() const;
    bool Seek(_qword position);
    bool SeekFromEnd(long long offset);
    _qword Tell() const;

    // One system read of size bytes. With count, a short read succeeds and
    // count tells how much arrived; without it, every byte must arrive.
    // A read of 0 bytes succeeds even on a closed File.
    bool Read(void* buffer, _dword size, _dword* count = _null);
    // One system write of size bytes, with the same count rule. A closed File
    // fails, also for 0 bytes.
    bool Write(const void* buffer, _dword size, _dword* count = _null);
    // Reads the whole file (up to 0x7FFFFFFF bytes) from the current position
    // into a new owned block of the buffer.
    bool ReadAll(MemBuffer& buffer);

    void Close();
    // Moves the other File's handle into this one (closing its own first);
    // the other File is left closed.
    void Attach(File& other);
    // Takes over a raw handle (closing its own first).
    void AttachHandle(HANDLE handle);
    // Gives up the handle without closing it; the File is left closed.
    HANDLE Detach();
    HANDLE GetHandle() const;
    bool IsOpen() const;

private:
    bool Open(StringPtr path, DWORD access, DWORD share, DWORD disposition);

    HANDLE mHandle;
};

} // namespace Tavro
