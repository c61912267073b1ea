// The name a file system gives a file.
#include "Platform/FinalName.h"

#include <windows.h>

#include <new>

#include "Common/FileName.h"

namespace Tavro
{

namespace
{

// The last segment of a path: after its last "\" or "/".
StringPtr LastSegment(const wchar_t* path)
{
    const wchar_t* last = path;
    // E.g. "c:\\dir\\name.dll" gives "name.dll"; a path that ends in a separator gives the empty
    // text.
    for (const wchar_t* p = path; *p != 0; p++)
    {
        if (*p == L'\\' || *p == L'/')
            last = p + 1;
    }
    return StringPtr(last);
}

} // namespace

bool ReachesOtherFile(StringPtr path)
{
    // Attribute access with full sharing lets the open succeed on files that others hold open;
    // BACKUP_SEMANTICS lets folders open as well.
    HANDLE file = CreateFileW(path.Get(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              _null, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, _null);
    if (file == INVALID_HANDLE_VALUE)
    {
        DWORD error = GetLastError();
        // Only the two not-found errors mean nothing is there; any other failure, such as access
        // denied, counts as another file.
        return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
    }
    wchar_t found[MAX_PATH];
    // On success the return excludes the terminator; when the buffer is too small it returns the
    // size needed, terminator included, which the branch below uses.
    DWORD length = GetFinalPathNameByHandleW(file, found, MAX_PATH, FILE_NAME_NORMALIZED);
    // Starting at true makes every failure below answer that the name cannot be told.
    bool other = _true;
    if (length != 0 && length < MAX_PATH)
    {
        other = !FileName::IsSame(LastSegment(found), LastSegment(path.Get()));
    }
    else if (length != 0)
    {
        // The length asked for counts the terminator.
        wchar_t* large = new (std::nothrow) wchar_t[length];
        if (large != _null)
        {
            DWORD written = GetFinalPathNameByHandleW(file, large, length, FILE_NAME_NORMALIZED);
            // written < length confirms that the second call fit in the larger buffer.
            if (written != 0 && written < length)
                other = !FileName::IsSame(LastSegment(large), LastSegment(path.Get()));
            delete[] large;
        }
    }
    CloseHandle(file);
    return other;
}

} // namespace Tavro
