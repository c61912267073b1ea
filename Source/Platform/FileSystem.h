// File-system utilities: whole files, folders, walks, digests and the
// program's own embedded resources.
#pragma once

#include <windows.h>
#undef GetDiskFreeSpace

#include "Common/Hash128.h"
#include "Common/String.h"
#include "Common/Types.h"

namespace Tavro
{

class MemBuffer;

// Called once per entry a walk reports: the entry's path relative to the
// walk's root folder ("sub\\name" below a subfolder), the root folder and the
// caller's context. The answer is not used by the walks.
typedef bool (*FileWalkCallback)(StringPtr relativePath, StringPtr rootFolder, void* context);

bool FileExists(StringPtr path);
bool DirectoryExists(StringPtr path);

// Writes a whole file (its folders created): the data goes to a temporary
// file beside it, which then replaces the file, so a failed save leaves the
// old contents. Null data writes size zero bytes.
bool SaveFile(StringPtr path, const void* data, _dword size);
bool SaveMemBuffer(StringPtr path, const MemBuffer& buffer);
// Deletes the temporary files that SaveFile left in the folder when its
// process ended mid-save ("tav" and one to four hexadecimal digits, ".tmp"),
// once they are at least the given age. Nothing else is touched. The count
// deleted.
_dword SweepStaleTemporaryFiles(StringPtr folder, _dword minimumAgeSeconds);
// The age at which the launcher and the library sweep such files (no save
// of theirs takes that long).
const _dword _STALE_TEMPORARY_AGE = 600;
// Reads a whole file (up to 0x7FFFFFFF bytes) and names the buffer after it.
bool LoadFile(StringPtr path, MemBuffer& buffer);

bool DeleteFileForced(StringPtr path);
bool CopyFileTo(StringPtr source, StringPtr target);
bool MoveFileTo(StringPtr source, StringPtr target);
bool FilesAreEqual(StringPtr path1, StringPtr path2);

String GetTempFilePath(StringPtr folder, StringPtr prefix);
String GetCurrentFolder();

bool CreateDirectoryPath(StringPtr path);
// Deletes a folder with everything in it. Links and junctions inside it are
// removed themselves; what they point at is left alone.
bool RemoveDirectoryTree(StringPtr folder);
// Removes the folder when it is empty.
bool RemoveEmptyDirectory(StringPtr folder);

// Adds the attributes (FILE_ATTRIBUTE_HIDDEN, ...) to those the file or
// folder has; false when it has none to read or they cannot be set.
bool AddFileAttributes(StringPtr path, _dword attributes);

bool IsCompressedFile(StringPtr path);
// Replaces a compressed file by its contents; a plain file is left alone.
// A damaged file stays as it was.
bool DecompressFileInPlace(StringPtr path);
// The MD5 variant of the whole file; zero when it cannot be read.
Hash128 ComputeFileMd5(StringPtr path);

// Bytes free to the caller on the folder's volume. A missing folder is not
// created: the nearest folder above it that exists is asked.
_qword GetDiskFreeSpace(StringPtr folder);
String GetAbsoluteFolder(StringPtr path);
// Creates the folder when missing and makes it current; returns the previous
// current directory, or the empty text when the folder cannot be made current.
String PushCurrentDirectory(StringPtr folder);

// Copies this module's resource of type "TAVRORES" with that name.
bool LoadResourceFile(StringPtr name, MemBuffer& buffer);

_dword EnumerateFiles(StringPtr folder, bool recursive, FileWalkCallback callback, void* context);
_dword EnumerateDirectories(StringPtr folder, FileWalkCallback callback, void* context);

} // namespace Tavro
