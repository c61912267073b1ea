/*
 * Whole-file, folder and digest helpers over the Win32 file API. Saves go through FileSaver, which
 * writes a temporary file beside the target and then puts it in place; SweepStaleTemporaryFiles
 * later deletes any such files that were left behind, matching the same "tav" prefix that
 * FileSaver passes to GetTempFilePath. Both folder walks run through WalkFolder, which reports
 * each entry to a callback by its path relative to the walk's root. RemoveDirectoryTree is built
 * from those walks and its own recursion. Comparing and hashing files read 64 KB blocks through
 * ReadBlock. PushCurrentDirectory and GetAbsoluteFolder act on the process-wide current directory,
 * and GetAbsoluteFolder switches it back afterwards.
 */
#include "Platform/FileSystem.h"

#include <cwchar>
#include <cwctype>

#include "Common/Md5.h"
#include "Common/MemBuffer.h"
#include "Common/Memory.h"
#include "Common/Path.h"
#include "Common/StringFormatter.h"
#include "Platform/File.h"
#include "Platform/FileSaver.h"

namespace Tavro
{

// The size of each block buffer. FilesAreEqual allocates two of them and ComputeFileMd5 one, both
// fresh on every call.
static const _dword _BLOCK_SIZE = 65536;
// The buffer length in characters for GetCurrentFolder; a current directory that needs this many
// or more comes back as the empty text.
static const _dword _MAX_PATH_TEXT = 1024;

static bool IsSeparator(wchar_t c)
{
    return c == L'\\' || c == L'/';
}

// "root\\relative": the full path of a walk entry.
static String JoinPath(StringPtr root, StringPtr relative)
{
    String path;
    path.AssignPtr(root);
    // The walks pass roots that StripFolder has cleared of trailing separators, so exactly one
    // backslash joins the parts; e.g. root "d:\\x" with relative "a\\b.txt" gives
    // "d:\\x\\a\\b.txt".
    path.AppendText(L"\\");
    path.AppendPtr(relative);
    return path;
}

bool FileExists(StringPtr path)
{
    // A missing path gives INVALID_FILE_ATTRIBUTES, so both FileExists and DirectoryExists answer
    // false for it.
    DWORD attributes = GetFileAttributesW(path.Get());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool DirectoryExists(StringPtr path)
{
    DWORD attributes = GetFileAttributesW(path.Get());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool SaveFile(StringPtr path, const void* data, _dword size)
{
    FileSaver saver;
    // The first failure stops the chain, and the saver's destructor then abandons it and deletes
    // the temporary file; the target changes only when Commit succeeds.
    return saver.Begin(path, size) && (data == _null || saver.Write(data, size)) && saver.Commit();
}

// True for a name that GetTempFileName makes with the prefix of SaveFile:
// "tav", one to four hexadecimal digits, ".tmp".
static bool IsSaveTemporaryName(const wchar_t* name)
{
    if (_wcsnicmp(name, L"tav", 3) != 0)
        return false;
    _dword digits = 0;
    // Counting stops at five digits, which is enough to reject a name. E.g. "tav1A2F.tmp" has 4
    // digits and then ".tmp", so it matches; "tav12345.tmp" reaches 5 and fails; "tav.tmp" has 0
    // and fails.
    while (iswxdigit(name[3 + digits]) && digits < 5)
        digits++;
    return digits >= 1 && digits <= 4 && _wcsicmp(name + 3 + digits, L".tmp") == 0;
}

_dword SweepStaleTemporaryFiles(StringPtr folder, _dword minimumAgeSeconds)
{
    // FindFirstFileW also matches names such as "tavern.tmp" for this pattern, so each name found
    // is checked again with IsSaveTemporaryName.
    String pattern = StringFormatter::Format(L"%ls\\tav*.tmp", folder.Get());
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern.Get(), &found);
    // A missing folder or no match leaves nothing to sweep.
    if (search == INVALID_HANDLE_VALUE)
        return 0;
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER current = {{now.dwLowDateTime, now.dwHighDateTime}};
    // FILETIME counts 100-nanosecond units, 10,000,000 per second. E.g. 600 seconds is
    // 6,000,000,000 units, which needs the 64-bit product.
    _qword minimumAge = (_qword) minimumAgeSeconds * 10000000ull;
    _dword removed = 0;
    do
    {
        // Folders and reparse points are skipped even when their names match, so only plain files
        // are ever deleted.
        if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
            !IsSaveTemporaryName(found.cFileName))
            continue;
        ULARGE_INTEGER written = {{found.ftLastWriteTime.dwLowDateTime, found.ftLastWriteTime.dwHighDateTime}};
        // A write time later than the clock is skipped; the unsigned subtraction is reached only
        // when written is not ahead of current.
        if (written.QuadPart > current.QuadPart || current.QuadPart - written.QuadPart < minimumAge)
            continue;
        String path = StringFormatter::Format(L"%ls\\%ls", folder.Get(), found.cFileName);
        // Only deletions that succeed are counted.
        if (DeleteFileForced(path))
            removed++;
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return removed;
}

bool SaveMemBuffer(StringPtr path, const MemBuffer& buffer)
{
    return SaveFile(path, buffer.GetData(), buffer.GetSize());
}

bool LoadFile(StringPtr path, MemBuffer& buffer)
{
    File file;
    // A failed open or read returns false, and the buffer's name is set only on success.
    if (!file.OpenRead(path) || !file.ReadAll(buffer))
        return false;
    buffer.SetName(path);
    return true;
}

bool DeleteFileForced(StringPtr path)
{
    // Clearing the attributes first lets a read-only file be deleted; they stay cleared when
    // DeleteFileW still fails.
    SetFileAttributesW(path.Get(), FILE_ATTRIBUTE_NORMAL);
    return DeleteFileW(path.Get()) != FALSE;
}

// Creates the folder that will hold target.
static void CreateFolderOf(StringPtr target)
{
    String folder = Path::GetDirectory(target, true);
    CreateDirectoryPath(folder);
}

bool CopyFileTo(StringPtr source, StringPtr target)
{
    if (!FileExists(source))
        return false;
    // The result of creating the folder is not checked; when the folder is missing, CopyFileW
    // fails by itself.
    CreateFolderOf(target);
    // FALSE for bFailIfExists: an existing target is overwritten.
    return CopyFileW(source.Get(), target.Get(), FALSE) != FALSE;
}

bool MoveFileTo(StringPtr source, StringPtr target)
{
    if (!FileExists(source))
        return false;
    CreateFolderOf(target);
    // COPY_ALLOWED lets a move across volumes go ahead as a copy followed by a delete.
    return MoveFileExW(source.Get(), target.Get(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED) != FALSE;
}

// Fills the buffer from the file, reading again after short reads; count
// receives the bytes read (less than size only at the end of the file).
static bool ReadBlock(File& file, _byte* buffer, _dword size, _dword& count)
{
    count = 0;
    while (count < size)
    {
        _dword done = 0;
        if (!file.Read(buffer + count, size - count, &done))
            return false;
        // Zero bytes read means the end of the file; without this break a file shorter than size
        // would loop forever.
        if (done == 0)
            break;
        count += done;
    }
    return true;
}

static bool CompareFiles(File& file1, File& file2, _byte* block1, _byte* block2)
{
    for (;;)
    {
        _dword count1 = 0, count2 = 0;
        // One block from each file per round, read in lockstep.
        if (!ReadBlock(file1, block1, _BLOCK_SIZE, count1) || !ReadBlock(file2, block2, _BLOCK_SIZE, count2))
            return false;
        // The sizes matched before reading, so differing counts mean that one file ended first,
        // e.g. because it changed after the size check.
        if (count1 != count2 || !Memory::Equal(block1, block2, count1))
            return false;
        // A short block is the last one. For a file whose length is an exact multiple, e.g. 131072
        // bytes, the rounds read 65536, 65536 and then 0 and 0, and the final round returns true.
        if (count1 < _BLOCK_SIZE)
            return true;
    }
}

bool FilesAreEqual(StringPtr path1, StringPtr path2)
{
    File file1, file2;
    // A file that cannot be opened counts as unequal, and a size mismatch is settled without
    // reading any bytes.
    if (!file1.OpenRead(path1) || !file2.OpenRead(path2) || file1.GetSize() != file2.GetSize())
        return false;
    _byte* block1 = (_byte*) Memory::Allocate(_BLOCK_SIZE);
    _byte* block2 = (_byte*) Memory::Allocate(_BLOCK_SIZE);
    // A failed allocation also reports unequal.
    bool equal = block1 != _null && block2 != _null && CompareFiles(file1, file2, block1, block2);
    Memory::Free(block1);
    Memory::Free(block2);
    return equal;
}

String GetTempFilePath(StringPtr folder, StringPtr prefix)
{
    wchar_t buffer[MAX_PATH];
    String path;
    // With 0 as the unique number, GetTempFileNameW creates an empty file under a name it picks,
    // so the name is taken on disk before it is returned; the path is empty on failure.
    if (GetTempFileNameW(folder.Get(), prefix.Get(), 0, buffer) != 0)
        path.AssignText(buffer);
    return path;
}

String GetCurrentFolder()
{
    wchar_t buffer[_MAX_PATH_TEXT];
    DWORD length = GetCurrentDirectoryW(_MAX_PATH_TEXT, buffer);
    String folder;
    // When the buffer is too small, GetCurrentDirectoryW returns the size it needs, terminator
    // included, so a length of 1024 or more means the text did not fit.
    if (length != 0 && length < _MAX_PATH_TEXT)
        folder.AssignText(buffer);
    return folder;
}

bool CreateDirectoryPath(StringPtr path)
{
    const wchar_t* text = path.Get();
    _dword length = path.Length();
    if (length == 0)
        return false;
    // An existing folder, or a bare drive such as "c:", succeeds at once.
    if (DirectoryExists(path) || text[length - 1] == L':')
        return true;

    // Each separator ends a prefix that must exist. Trace "c:\\a\\b": the backslash at index 2
    // follows ':' and is skipped as a drive root, the one at 4 creates "c:\\a", and the call below
    // then creates "c:\\a\\b".
    for (_dword i = 1; i < length; i++)
    {
        if (!IsSeparator(text[i]) || text[i - 1] == L':')
            continue;
        String part;
        part.Assign(path, i);
        // Levels that already exist are passed over; a failure at any level ends the call with
        // false.
        if (!DirectoryExists(part) && !CreateDirectoryW(part.Get(), _null))
            return false;
    }
    // A path that ends in a separator names a folder made just above.
    return CreateDirectoryW(text, _null) || DirectoryExists(path);
}

static bool IsLink(StringPtr path)
{
    DWORD attributes = GetFileAttributesW(path.Get());
    // Reparse points include symbolic links and junctions.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

static bool DeleteFileCallback(StringPtr relativePath, StringPtr rootFolder, void*)
{
    // Walks report paths relative to the root, so the full path is rebuilt here; the walks ignore
    // the return value.
    return DeleteFileForced(JoinPath(rootFolder, relativePath));
}

static bool RemoveFolderCallback(StringPtr relativePath, StringPtr rootFolder, void*)
{
    return RemoveDirectoryTree(JoinPath(rootFolder, relativePath));
}

bool RemoveDirectoryTree(StringPtr folder)
{
    // An empty or missing folder gives false.
    if (folder.Length() == 0 || !DirectoryExists(folder))
        return false;
    // A linked folder is removed as a link; its target is not walked.
    if (!IsLink(folder))
    {
        // Files are deleted first, then each direct subfolder goes through RemoveDirectoryTree
        // itself, so depth comes from this recursion and not from the walk. Failures inside are
        // not checked; the final RemoveDirectoryW fails while anything remains.
        EnumerateFiles(folder, false, DeleteFileCallback, _null);
        EnumerateDirectories(folder, RemoveFolderCallback, _null);
    }
    // Clearing the attributes lets a read-only folder be removed.
    SetFileAttributesW(folder.Get(), FILE_ATTRIBUTE_NORMAL);
    return RemoveDirectoryW(folder.Get()) != FALSE;
}

bool RemoveEmptyDirectory(StringPtr folder)
{
    // RemoveDirectoryW fails on a folder that still holds entries, so nothing inside it is ever
    // deleted.
    return RemoveDirectoryW(folder.Get()) != FALSE;
}

bool AddFileAttributes(StringPtr path, _dword attributes)
{
    DWORD current = GetFileAttributesW(path.Get());
    if (current == INVALID_FILE_ATTRIBUTES)
        return _false;
    // The OR keeps the current attributes; e.g. adding hidden to a read-only file leaves it both
    // read-only and hidden.
    return SetFileAttributesW(path.Get(), current | attributes) != FALSE;
}

// Hashes the file block by block; every block but the last is 64 KB, a
// multiple of the MD5 block, so the pieces chain into the whole digest.
static bool HashFile(File& file, _byte* block, Hash128& digest)
{
    // The size is read once, before hashing, and the same value goes to every piece.
    _dword declared = (_dword) file.GetSize();
    _dword count = 0;
    if (!ReadBlock(file, block, _BLOCK_SIZE, count))
        return false;
    // The first block starts the digest even when it is empty, so an empty file is hashed from
    // zero bytes.
    digest = ComputeMd5Variant(block, count, declared);
    // Only a full block can have more data after it.
    while (count == _BLOCK_SIZE)
    {
        if (!ReadBlock(file, block, _BLOCK_SIZE, count))
            return false;
        // The end fell on a block boundary: the last block was final.
        if (count == 0)
            break;
        digest = ComputeMd5VariantFromState(digest, block, count, declared);
    }
    return true;
}

Hash128 ComputeFileMd5(StringPtr path)
{
    File file;
    Hash128 digest;
    if (!file.OpenRead(path))
        return digest;
    _byte* block = (_byte*) Memory::Allocate(_BLOCK_SIZE);
    // A read error partway through also resets the digest to the default, so no partial digest is
    // returned.
    if (block == _null || !HashFile(file, block, digest))
        digest = Hash128();
    Memory::Free(block);
    return digest;
}

// The folder itself when it exists, else the nearest folder above it that
// does; empty when none of the path exists (the current directory's volume).
static String NearestExistingFolder(StringPtr folder)
{
    String path(folder);
    while (path.Length() != 0 && !DirectoryExists(path))
    {
        // Trace a missing "d:\\a\\b\\": the trim gives "d:\\a\\b", and the cut keeps "d:\\a\\"; if
        // that is also missing, the next round leaves "d:\\". A relative name with no separator
        // becomes empty.
        path.TrimRightSet(L"\\/", true);
        _dword cut = path.Length();
        while (cut > 0 && path.GetCharAt(cut - 1) != L'\\' && path.GetCharAt(cut - 1) != L'/')
            cut--;
        path.Remove(cut, String::_ALL);
    }
    return path;
}

// Asks the nearest folder that exists: nothing is created for the query.
_qword GetDiskFreeSpace(StringPtr folder)
{
    String existing = NearestExistingFolder(folder);
    ULARGE_INTEGER available;
    available.QuadPart = 0;
    // A null path asks about the current directory's volume; a failed query returns 0.
    if (!GetDiskFreeSpaceExW(existing.Length() != 0 ? existing.Get() : _null, &available, _null, _null))
        available.QuadPart = 0;
    return available.QuadPart;
}

// Lower-cases A-Z and strips trailing "\" and "/".
static String TidyFolder(String folder)
{
    folder.ToLowerAscii();
    // E.g. "C:\\Games\\" becomes "c:\\games", and "c:\\" becomes "c:".
    folder.TrimRightSet(L"\\/", true);
    return folder;
}

String GetAbsoluteFolder(StringPtr path)
{
    // An empty path means the current folder itself.
    if (path.Length() == 0)
        return TidyFolder(GetCurrentFolder());
    // The path is resolved through the process-wide current directory: it is made current (and
    // created when missing), read back, and then the previous directory is made current again.
    String previous = PushCurrentDirectory(path);
    // An empty result means the switch failed, or that the old current folder could not be read;
    // the empty text is returned.
    if (previous.Length() == 0)
        return previous;
    String folder = GetCurrentFolder();
    SetCurrentDirectoryW(previous.Get());
    return TidyFolder(folder);
}

String PushCurrentDirectory(StringPtr folder)
{
    // Whether creation succeeds is not checked here; if it fails, SetCurrentDirectoryW then fails
    // and the empty text is returned.
    if (!DirectoryExists(folder))
        CreateDirectoryPath(folder);
    String previous = GetCurrentFolder();
    // When the current folder cannot be read, no switch is made and the empty text is returned.
    if (previous.Length() != 0 && !SetCurrentDirectoryW(folder.Get()))
        previous.AssignText(L"");
    return previous;
}

// The module this code lives in: the launcher or the loading-screen library.
static HMODULE GetOwnModule()
{
    HMODULE module = _null;
    // FROM_ADDRESS with this function's own address finds the module that contains it, and
    // UNCHANGED_REFCOUNT means the handle needs no FreeLibrary. If the call fails, module stays
    // null and FindResourceW searches the process's executable.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       (LPCWSTR) &GetOwnModule, &module);
    return module;
}

bool LoadResourceFile(StringPtr name, MemBuffer& buffer)
{
    if (name.Length() == 0)
        return false;
    HMODULE module = GetOwnModule();
    HRSRC resource = FindResourceW(module, name.Get(), L"TAVRORES");
    if (resource == _null)
        return false;
    HGLOBAL loaded = LoadResource(module, resource);
    // Resource memory needs no unlocking or freeing; it stays valid while the module is loaded.
    const void* data = loaded != _null ? LockResource(loaded) : _null;
    if (data == _null)
        return false;
    buffer.Attach((void*) data, SizeofResource(module, resource), true);
    return true;
}

// Walks one folder: files (and, when recursive, the files of subfolders) or
// subfolders, reporting each with its path relative to the root.
static _dword WalkFolder(StringPtr root, StringPtr relative, bool wantFolders, bool recursive,
                         FileWalkCallback callback, void* context)
{
    // An empty relative path searches the root itself; otherwise the search is
    // root\\relative\\*.*, which matches every name.
    String pattern = relative.Length() == 0 ? JoinPath(root, L"*.*") : JoinPath(JoinPath(root, relative), L"*.*");
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW(pattern.Get(), &entry);
    if (find == INVALID_HANDLE_VALUE)
        return 0;
    _dword count = 0;
    do
    {
        StringPtr name(entry.cFileName);
        // Skipping "." and ".." keeps the recursion from climbing to the parent or revisiting the
        // same folder.
        if (name.EqualsText(L".") || name.EqualsText(L".."))
            continue;
        String entryPath;
        if (relative.Length() == 0)
            entryPath.AssignPtr(name);
        else
            entryPath = JoinPath(relative, name);
        bool isFolder = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        // A folder walk reports only folders and a file walk only files; a null callback just
        // counts the matches.
        if (isFolder == wantFolders)
        {
            if (callback != _null)
                callback(entryPath, root, context);
            count++;
        }
        // Recursion follows every entry that has the folder attribute; reparse-point folders are
        // not excluded.
        if (isFolder && recursive)
            count += WalkFolder(root, entryPath, wantFolders, recursive, callback, context);
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    return count;
}

// The folder without trailing "\" and "/".
static String StripFolder(StringPtr folder)
{
    String root;
    root.AssignPtr(folder);
    // E.g. "d:\\x\\" becomes "d:\\x", so JoinPath adds exactly one separator.
    root.TrimRightSet(L"\\/", true);
    return root;
}

_dword EnumerateFiles(StringPtr folder, bool recursive, FileWalkCallback callback, void* context)
{
    String root = StripFolder(folder);
    return WalkFolder(root, L"", false, recursive, callback, context);
}

_dword EnumerateDirectories(StringPtr folder, FileWalkCallback callback, void* context)
{
    String root = StripFolder(folder);
    // Only direct subfolders are reported; RemoveDirectoryTree does its own recursion.
    return WalkFolder(root, L"", true, false, callback, context);
}

} // namespace Tavro
