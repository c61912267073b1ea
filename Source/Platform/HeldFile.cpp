// Files held between their check and their use.
#include "Platform/HeldFile.h"

#include <windows.h>

#include "Common/Log.h"
#include "Platform/CodeSignature.h"

namespace Tavro
{

HeldFile::HeldFile() : mHandle(_null)
{
}

HeldFile::~HeldFile()
{
    Release();
}

bool HeldFile::Hold(StringPtr path)
{
    Release();
    // Reading stays shared: the system loader and process creation open the
    // file again for themselves.
    HANDLE file = CreateFileW(path.Get(), GENERIC_READ, FILE_SHARE_READ, _null, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, _null);
    if (file == INVALID_HANDLE_VALUE)
    {
        // The system error code goes into the log.
        LogFailure(L"[TG] Cannot hold %ls (error %u)", path.Get(), (unsigned) GetLastError());
        return _false;
    }
    mHandle = file;
    return _true;
}

bool HeldFile::HoldSigned(StringPtr path, const AcceptedSigners& accepted)
{
    // The file is held before it is checked, and the hold shares reading only, so while held no
    // one else can open it for writing or deletion.
    if (!Hold(path))
        return _false;
    if (VerifyFileSigner(path, accepted))
        return _true;
    // A file that fails the signer check is not kept held.
    Release();
    return _false;
}

bool HeldFile::IsExecutableImage() const
{
    if (mHandle == _null)
        return _false;
    _byte start[2] = {};
    DWORD read = 0;
    // A zeroed OVERLAPPED reads from offset 0, whatever the handle's file position is.
    OVERLAPPED at = {};
    if (!ReadFile(static_cast<HANDLE>(mHandle), start, sizeof(start), &read, &at))
        return GetLastError() != ERROR_HANDLE_EOF;
    // A file of fewer than two bytes answers false.
    return read == 2 && start[0] == 'M' && start[1] == 'Z';
}

bool HeldFile::IsSameFile(StringPtr path) const
{
    if (mHandle == _null || path.Length() == 0)
        return _false;
    // Attributes only: the held file shares reading alone, which an open for
    // reading would need.
    HANDLE other = CreateFileW(path.Get(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               _null, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, _null);
    if (other == INVALID_HANDLE_VALUE)
        return _false;
    BY_HANDLE_FILE_INFORMATION held = {};
    BY_HANDLE_FILE_INFORMATION found = {};
    // The volume serial number together with the file index identifies one file under all its
    // names, so a hard link or short name of the held file matches.
    bool same = GetFileInformationByHandle(static_cast<HANDLE>(mHandle), &held) &&
                GetFileInformationByHandle(other, &found) &&
                held.dwVolumeSerialNumber == found.dwVolumeSerialNumber &&
                held.nFileIndexHigh == found.nFileIndexHigh && held.nFileIndexLow == found.nFileIndexLow;
    CloseHandle(other);
    return same;
}

void HeldFile::Release()
{
    // With nothing held, nothing is closed, so calling Release again does nothing.
    if (mHandle != _null)
        CloseHandle(static_cast<HANDLE>(mHandle));
    mHandle = _null;
}

} // namespace Tavro
