// Folders the launcher made itself.
#include "Platform/OwnedFolder.h"

#include <windows.h>

#include "Common/Log.h"
#include "Common/OwnFiles.h"
#include "Common/StringFormatter.h"
#include "Platform/FileSystem.h"

namespace Tavro
{

namespace
{

String MarkerIn(StringPtr folder)
{
    // The marker's path is the folder and the marker file's name joined by a backslash.
    return StringFormatter::Format(L"%ls\\%ls", folder.Get(), OwnFile::Name(OwnFile::_OWNER_MARKER));
}

} // namespace

bool IsOwnedFolder(StringPtr folder)
{
    return FileExists(StringPtr(MarkerIn(folder)));
}

bool EnsureOwnedFolder(StringPtr folder)
{
    if (folder.Length() == 0)
        return _false;
    // A folder that exists already returns true with no marker added, so it is never made wipeable
    // after the fact.
    if (DirectoryExists(folder))
        return _true;
    if (!CreateDirectoryPath(folder))
        return _false;
    // Only a folder just made here gets the marker; a marker that cannot be saved is logged there,
    // and the result is still true.
    MarkOwnedFolder(folder);
    return _true;
}

void MarkOwnedFolder(StringPtr folder)
{
    String marker = MarkerIn(folder);
    // Unmarked, the folder is never wiped whole; nothing else depends on it.
    if (!SaveFile(StringPtr(marker), _null, 0))
    {
        LogFailure(L"[MC] Cannot mark the folder %ls as the launcher's", folder.Get());
        return;
    }
    // The marker is hidden only after it was saved, and a failure to hide it is ignored.
    SetFileAttributesW(marker.Get(), FILE_ATTRIBUTE_HIDDEN);
}

} // namespace Tavro
