// LoaderHost: the library's source, the data folder and the game parameters.
#include "Launcher/Loader/LoaderHost.h"

#include "Common/GameParams.h"
#include "Common/Log.h"
#include "Common/OwnFiles.h"
#include "Common/Path.h"
#include "Common/StringFormatter.h"
#include "Common/TextReader.h"
#include "Common/WebAddress.h"
#include "Launcher/Window/MainWindow.h"
#include "Launcher/Net/RetryPause.h"
#include "Platform/FileSystem.h"
#include "Platform/OwnedFolder.h"
#include "Platform/SystemInfo.h"
#include "Platform/Net/WebTransfer.h"
#include "Platform/WorkerThread.h"

namespace Tavro
{

// Initialised from the own-file table; LocateLoaderFile appends it to the chosen data folder to
// form mLocalPath.
const wchar_t* const LoaderHost::_LOADER_FILE = OwnFile::Name(OwnFile::_LOADER_LIBRARY);

// The one record that the game window's create and destroy hooks act on.
LoaderHost LoaderHost::sInstance;

namespace
{

const _qword _MEGABYTE = 1048576;

// The default mClock. GetTickCount wraps, so the retry timing in PollRemoteLoader compares
// differences cast to int rather than raw values.
_dword SystemClock()
{
    return GetTickCount();
}

} // namespace

// mFirstByteWait starts at _ROTATE_MS, the first round's wait. mClock and mPause take their
// defaults here; Reset leaves them alone, so clocks set by tests survive each stage.
LoaderHost::LoaderHost()
    : mResourceModule(_null), mGameWindow(_null), mTopWindow(_null), mDeleteAtUnload(_false), mBlocked(_false),
      mBlacklistFraction(0.0f), mFocusState(-1), mModule(_null), mCreate(_null), mDelete(_null), mSetup(_null),
      mUpdate(_null), mRender(_null), mMessage(_null), mProgress(_null), mGdiplusToken(0), mLoadingImage(_null),
      mPercentFont(_null), mMessageFont(_null), mFrameIndex(0), mFrameElapsed(0), mPaintTime(0), mReportDue(_false),
      mReportTime(), mFraction(0.0f),
      mTransfer(_null), mDrawing(_false), mTickHandle(_null), mAttemptStart(0), mFirstByteWait(_ROTATE_MS), mAddressIndex(0), mFailures(0),
      mRetryAt(0), mRetryPending(_false), mGivenUp(_false), mFailureShown(_false), mWaitShown(_false),
      mCheckingBlacklist(_false),
      mClock(&SystemClock), mPause(&RetryPause)
{
}

void LoaderHost::SetSource(StringPtr url, StringPtr digest)
{
    mSourceURL.Assign(url);
    mSourceURL.Trim(StringPtr(L"\t"));
    mDigest.Assign(digest);
}

void LoaderHost::NameProgramFiles(StringPtr appName, StringPtr fileName)
{
    // For example, appName "Game" and fileName "Setup" give "Game.exe|Setup.exe".
    mProgramNames = StringFormatter::Format(L"%ls.exe|%ls.exe", appName.Get(), fileName.Get());
}

void LoaderHost::LocateLoaderFile(StringPtr gameName, int sizeMB, bool useCurrentFolder)
{
    // An empty game name, or useCurrentFolder, skips install.inf and the drive search altogether.
    String folder = gameName.Length() == 0 || useCurrentFolder ? GetCurrentFolder()
                                                                : PrepareDataFolder(gameName, sizeMB);
    EnsureOwnedFolder(StringPtr(folder));
    SetCurrentDirectoryW(folder.Get());
    // For example, folder "d:\tavro\Game" gives "d:\tavro\Game\" followed by the loader file's
    // name.
    mLocalPath = StringFormatter::Format(L"%ls\\%ls", folder.Get(), _LOADER_FILE);
    mGameName.Assign(gameName);
}

String LoaderHost::PrepareDataFolder(StringPtr gameName, int sizeMB)
{
    String profile = GetUserProfileFolder();
    String infPath = StringFormatter::Format(L"%ls\\tavro\\%ls\\%ls", profile.Get(), gameName.Get(),
                                   OwnFile::Name(OwnFile::_INSTALL_INF));
    TextReader reader;
    // A recorded folder wins only while it still exists; otherwise a new one is chosen and
    // recorded over it.
    if (LoadFile(StringPtr(infPath), reader))
    {
        reader.DetectEncoding();
        String recorded;
        if (reader.ReadRest(recorded) && !recorded.IsEmpty() && DirectoryExists(StringPtr(recorded)))
            return recorded;
    }

    // A negative or zero sizeMB makes need 0, so any drive with at least one whole free megabyte
    // qualifies. Because the division truncates, 500.5 MB free against sizeMB 500 gives 500, which
    // is not more than 500, so that drive is passed over.
    _qword need = sizeMB > 0 ? (_qword) sizeMB : 0;
    String folder;
    // C: is tried first, but its folder is the profile's tavro folder, not c:\tavro.
    if (GetDiskFreeSpace(StringPtr(L"c:\\")) / _MEGABYTE > need)
        folder = StringFormatter::Format(L"%ls\\tavro\\%ls", profile.Get(), gameName.Get());
    // The loop stops at the first drive with room, because folder is then no longer empty.
    for (wchar_t drive = L'd'; folder.IsEmpty() && drive <= L'z'; drive++)
    {
        wchar_t root[] = {drive, L':', L'\\', 0};
        if (GetDriveTypeW(root) == DRIVE_NO_ROOT_DIR)
            continue;
        if (GetDiskFreeSpace(StringPtr(root)) / _MEGABYTE > need)
            folder = StringFormatter::Format(L"%lc:\\tavro\\%ls", drive, gameName.Get());
    }
    // When no drive has room, the profile folder is used anyway.
    if (folder.IsEmpty())
        folder = StringFormatter::Format(L"%ls\\tavro\\%ls", profile.Get(), gameName.Get());
    EnsureOwnedFolder(StringPtr(Path::GetDirectory(StringPtr(infPath), _true)));
    // Unrecorded, the folder is still used; a later start may choose another.
    if (!SaveFile(StringPtr(infPath), folder.Get(), folder.Length() * sizeof(wchar_t)))
        LogFailure(L"[MC] Cannot record the game folder in %ls", infPath.Get());
    return folder;
}

void LoaderHost::AddGameParam(StringPtr elementName, StringPtr text)
{
    String key;
    String value;
    // Find gives (_dword)-1 when there is no "=". For example, "a=b=c" gives key "a" and value
    // "b=c".
    _dword equals = text.Find(L'=');
    if (equals != (_dword) -1)
    {
        key.Assign(text, equals);
        value.Assign(text.Offset(equals + 1));
    }
    else
    {
        key.Assign(elementName);
        value.Assign(text);
    }
    if (StringPtr(key).EqualsText(GameParam::_TICKURL))
        mTickURL = value;
    else if (StringPtr(key).EqualsText(GameParam::_CDNIP))
        GameParam::SplitList(StringPtr(value), mCdnAddresses);
    // Every parameter is kept, the tick URL and CDN list included. Load passes them in order to
    // the library's setup entry, stopping at the first empty key.
    mParamKeys.Add(key);
    mParamValues.Add(value);
}

// ---- the record ----

void LoaderHost::Unload()
{
    // Nothing here may assume that a library is loaded: the record is reset
    // by the stage's end and again by the game window's destroy hook.
    FreeModule();
    // The module is freed first, before the request, the check and the handles. Stopping the check
    // waits for its worker and lets the held file go.
    FreePictureResources();
    StopRequest();
    mFileCheck.Stop();
    WebTransfer::DestroyHandle(mTransfer);
    WebTransfer::DestroyHandle(mTickHandle);
    mTransfer = _null;
    mTickHandle = _null;
    // The copy written beside a library still in use is deleted only after the module is freed and
    // the hold is released.
    if (mDeleteAtUnload && !mLocalPath.IsEmpty())
        DeleteFileForced(StringPtr(mLocalPath));
    // Reset comes last, because the deletion above still needs mLocalPath.
    Reset();
}

// Reset leaves the module, the handles, the check, the picture resources and mProgramNames
// untouched; Unload frees what needs freeing first.
void LoaderHost::Reset()
{
    mResourceModule = GetModuleHandleW(_null);
    mGameWindow = _null;
    mTopWindow = _null;
    mSourceURL = String();
    mDigest = String();
    mLocalPath = String();
    mDeleteAtUnload = _false;
    mBlocked = _false;
    mBlacklistFraction = 0.0f;
    mFocusState = -1;
    mFrameIndex = 0;
    mFrameElapsed = 0;
    // Taking the time now keeps the first Paint's elapsed time from counting since boot.
    mPaintTime = GetTickCount();
    mReportDue = _false;
    mFraction = 0.0f;
    mBuffer.Clear();
    mDrawing = _false;
    mGameName = String();
    mTickURL = String();
    mMessageText = String();
    mAttemptStart = 0;
    mFirstByteWait = _ROTATE_MS;
    // Bytes kept from a cut try do not carry over into the next stage.
    mRequest.DropKept();
    mAddressIndex = 0;
    mFailures = 0;
    mRetryAt = 0;
    mRetryPending = _false;
    mGivenUp = _false;
    mFailureShown = _false;
    mWaitShown = _false;
    mWaitReason = String();
    mCheckingBlacklist = _false;
    mAttemptURL = String();
    mAttemptAddress = String();
    mCdnAddresses.FreeData();
    mParamKeys.FreeData();
    mParamValues.FreeData();
}

bool LoaderHost::OnGameWindowCreated()
{
    LoaderHost& host = sInstance;
    // Load runs at once only when Init reports a local file ready; otherwise the idle passes load
    // the library later.
    return host.Init(MainWindow::sRecord.mWindow) && host.Load();
}

void LoaderHost::OnGameWindowDestroyed(HWND)
{
    sInstance.Unload();
}

} // namespace Tavro
