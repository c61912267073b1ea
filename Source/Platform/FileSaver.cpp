// FileSaver: a file written in pieces into a temporary file, then put in place.
#include "Platform/FileSaver.h"

#include <windows.h>

#include "Platform/FileSystem.h"

namespace Tavro
{

namespace
{

// The folder of a file that must live beside path: the text up to and with
// its last "\" or "/", else the drive of "c:name", else ".".
String FolderOf(StringPtr path)
{
    const wchar_t* text = path.Get();
    _dword end = path.Length();
    while (end > 0 && text[end - 1] != L'\\' && text[end - 1] != L'/')
        end--;
    String folder;
    if (end != 0)
        folder.Assign(path, end);
    else if (path.Length() >= 2 && text[1] == L':')
        folder.Assign(path, 2);
    else
        folder.AssignText(L".");
    return folder;
}

} // namespace

FileSaver::FileSaver()
{
}

FileSaver::~FileSaver()
{
    Abandon();
}

bool FileSaver::Begin(StringPtr path, _dword size)
{
    Abandon();
    if (path.Length() == 0 || DirectoryExists(path))
        return false;
    String folder = FolderOf(path);
    CreateDirectoryPath(folder);
    mTemporary = GetTempFilePath(folder, L"tav");
    if (mTemporary.Length() == 0)
        return false;
    mPath.Assign(path);
    if (!mFile.OpenReadWrite(mTemporary) || !mFile.SetLength(size))
    {
        Abandon();
        return false;
    }
    return true;
}

bool FileSaver::Write(const void* data, _dword size)
{
    return mTemporary.Length() != 0 && (size == 0 || mFile.Write(data, size));
}

bool FileSaver::Commit()
{
    if (mTemporary.Length() == 0)
        return false;
    mFile.Close();
    // The new file keeps the old one's attributes, its read-only flag aside.
    DWORD attributes = GetFileAttributesW(mPath.Get());
    if (attributes != INVALID_FILE_ATTRIBUTES)
    {
        attributes &= ~FILE_ATTRIBUTE_READONLY;
        SetFileAttributesW(mPath.Get(), attributes);
    }
    if (!MoveFileExW(mTemporary.Get(), mPath.Get(), MOVEFILE_REPLACE_EXISTING))
    {
        Abandon();
        return false;
    }
    mTemporary.AssignText(L"");
    if (attributes != INVALID_FILE_ATTRIBUTES && attributes != FILE_ATTRIBUTE_NORMAL)
        SetFileAttributesW(mPath.Get(), attributes);
    return true;
}

void FileSaver::Abandon()
{
    mFile.Close();
    if (mTemporary.Length() == 0)
        return;
    DeleteFileForced(mTemporary);
    mTemporary.AssignText(L"");
}

} // namespace Tavro
