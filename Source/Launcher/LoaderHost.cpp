// LoaderHost: the game page's parameters, the library's source, the data
// folder and the game parameters.
#include "Launcher/LoaderHost.h"

#include <exdisp.h>

#include "Common/Log.h"
#include "Common/OwnFiles.h"
#include "Common/StringFormatter.h"
#include "Common/TextReader.h"
#include "Common/WebAddress.h"
#include "Launcher/BrowserHost.h"
#include "Launcher/MainWindow.h"
#include "Launcher/MicroClient.h"
#include "Launcher/RetryPause.h"
#include "Launcher/StageLoop.h"
#include "Launcher/WebWindow.h"
#include "Platform/Desktop.h"
#include "Platform/FileSystem.h"
#include "Platform/SystemInfo.h"
#include "Platform/WebTransfer.h"
#include "Platform/WorkerThread.h"

namespace Tavro
{

const wchar_t* const LoaderHost::_LOADER_FILE = OwnFile::Name(OwnFile::_LOADER_LIBRARY);

// The one record that the static hooks (ChooseLoader, OnGameIdle, OnGameWindowCreated and
// OnGameWindowDestroyed) work on.
LoaderHost LoaderHost::sInstance;

namespace
{

const _qword _MEGABYTE = 1048576;

// The text of the first pair with that name (case-sensitive), or null.
const String* FindParam(const Array<PageParam>& pairs, const wchar_t* name)
{
    // A linear scan: when a page repeats a name such as "libmd5", only its first value is ever
    // returned.
    for (_dword i = 0; i < pairs.GetLength(); i++)
        if (StringPtr(pairs[i].mName).EqualsText(name))
            return &pairs[i].mValue;
    return _null;
}

bool StartsWithAny(StringPtr text, const Array<String>& prefixes)
{
    // An empty prefix is skipped so that an empty entry in the list matches no location.
    for (_dword i = 0; i < prefixes.GetLength(); i++)
        if (!prefixes[i].IsEmpty() && text.StartsWith(StringPtr(prefixes[i])))
            return _true;
    return _false;
}

// A decimal number of megabytes, or fallback when the text holds none.
int ParseSize(const String* text, int fallback)
{
    // Null or empty text, and text with no leading digits (wcstol then leaves end at the start),
    // give the fallback; "250MB" gives 250 because parsing stops at the first non-digit.
    if (text == _null || text->IsEmpty())
        return fallback;
    wchar_t* end = _null;
    long value = wcstol(text->Get(), &end, 10);
    return end != text->Get() ? (int) value : fallback;
}

// Creates a missing folder and marks it as the launcher's own (only such a
// folder may later be wiped whole).
void EnsureOwnedFolder(StringPtr folder)
{
    // Only a folder that this call creates gets the marker: an empty name, an existing folder or a
    // failed creation returns at once, so a folder that already existed is never marked.
    if (folder.Length() == 0 || DirectoryExists(folder) || !CreateDirectoryPath(folder))
        return;
    String marker = StringFormatter::Format(L"%ls\\%ls", folder.Get(), MicroClient::_OWNER_MARKER);
    // Unmarked, the folder is never wiped whole; nothing else depends on it.
    if (!SaveFile(StringPtr(marker), _null, 0))
    {
        LogFailure(L"[MC] Cannot mark the folder %ls as the launcher's", folder.Get());
        return;
    }
    // The attribute's result is not checked: a visible marker still marks the folder.
    SetFileAttributesW(marker.Get(), FILE_ATTRIBUTE_HIDDEN);
}

_dword SystemClock()
{
    // The tick count wraps about every 49.7 days; the difference of two readings stays right
    // across one wrap in unsigned arithmetic.
    return GetTickCount();
}

void RefreshPage(WebWindow* page)
{
    IWebBrowser2* browser = GetBrowserInterface(page->mSite);
    // Without a browser interface nothing is refreshed, and ChooseLoader has already counted the
    // refresh.
    if (browser != _null)
        browser->Refresh();
}

} // namespace

// mClock and mPause get their defaults only here; Reset leaves both as they are.
LoaderHost::LoaderHost()
    : mResourceModule(_null), mGameWindow(_null), mTopWindow(_null), mDeleteAtUnload(_false), mBlocked(_false),
      mBlacklistFraction(0.0f), mFocusState(-1), mModule(_null), mCreate(_null), mDelete(_null), mSetup(_null),
      mUpdate(_null), mRender(_null), mMessage(_null), mProgress(_null), mGdiplusToken(0), mLoadingImage(_null),
      mPercentFont(_null), mMessageFont(_null), mFrameIndex(0), mFrameElapsed(0), mPaintTime(0), mFraction(0.0f),
      mTransfer(_null), mDrawing(_false), mTickHandle(_null), mAttemptStart(0), mAddressIndex(0), mFailures(0),
      mRetryAt(0), mRetryPending(_false), mGivenUp(_false), mFailureShown(_false), mCheckingBlacklist(_false),
      mClock(&SystemClock), mPause(&RetryPause)
{
}

void LoaderHost::RefuseGamePage(WebWindow* page, StringPtr location)
{
    LogFailure(L"[MC] No loader parameters in the game page after %u refreshes, %ls", (unsigned) sGameParamRefreshes,
               WebAddress::ForLog(location).Get());
    // READY stops ChooseLoader from reading the page again, yet the page is still handed over as
    // the game page and the loop is ended, with the record given up.
    sGameParamState = _GAME_PARAM_READY;
    sInstance.GiveUp(StringPtr(StringFormatter::Format(L"No loader parameters in the game page, contact %ls",
                                                       LoaderHostSettings::sCurrent.mSupportContact)));
    sGamePage = page;
    PostQuitToThread();
}

void LoaderHost::EndGamePageRole(StringPtr location)
{
    LogTrace(L"[MC] The game page went on to %ls, not a game address of the publisher's sites",
             WebAddress::ForLog(location).Get());
    // Clearing the wait start lets the next game page begin a fresh time-out.
    sGameParamState = _GAME_PARAM_NONE;
    sGameParamTime = 0;
    // The frame stage found its game page and waits in the launcher window:
    // it goes back to the frame window and its page.
    if (sGameFound)
    {
        sGameFound = 0;
        PostQuitToThread();
    }
}

bool LoaderHost::ChooseLoader(_dword)
{
    // Only the WAITING state reads the page; READY and NONE return at once.
    if (sGameParamState != _GAME_PARAM_WAITING)
        return _true;
    MicroClient* client = MicroClient::GetSingleton();
    WebWindow* page = client != _null ? client->FindDefaultPage() : _null;
    if (page == _null)
        return _true;

    // The page is read only while it shows a game address of the
    // publisher's sites; once it has gone elsewhere it is no longer the game
    // page.
    String location = GetBrowserLocation(page);
    // The location is checked before any parameter is read, so a page that has moved on is dropped
    // without being read.
    if (!client->mSites.IsGamePage(StringPtr(location), client->mQuietURLs))
    {
        EndGamePageRole(StringPtr(location));
        return _true;
    }
    Array<PageParam> pairs;
    bool cut = _false;
    ReadPageGameParams(page->mSite, L"param", client->mSites, pairs, &cut);
    const String* digest = FindParam(pairs, L"libmd5");
    const String* url = FindParam(pairs, L"liburl");
    // sGameParamCut keeps the warning from repeating on every idle call while the page stays cut.
    if (cut && !sGameParamCut)
    {
        sGameParamCut = 1;
        LogFailure(L"[MC] Game parameters beyond %u characters not read, %ls", (unsigned) _PAGE_PARAM_CHARS,
                   WebAddress::ForLog(StringPtr(location)).Get());
    }
    // A page without both library texts is not ready either: the time-out
    // and the refresh apply to it as to a page without parameters.
    bool ready = pairs.GetLength() >= 2 && digest != _null && url != _null && !digest->IsEmpty() &&
                 !url->IsEmpty();
    if (!ready)
    {
        DWORD now = GetTickCount();
        // The first unready call starts the wait. With mAppTimeout 30000 and a start at tick 1000,
        // the time-out is handled at tick 31001, when the difference first exceeds 30000.
        if (sGameParamTime == 0)
            sGameParamTime = now;
        else if (now - sGameParamTime > (DWORD) client->mAppTimeout)
        {
            // Clearing the start makes the next round wait a whole time-out again.
            sGameParamTime = 0;
            // For a page under one of the frame addresses, nothing is refreshed or counted here:
            // the state returns to NONE, so reading stops until the state is set to WAITING again.
            if (StartsWithAny(StringPtr(location), client->mFrameURLs))
            {
                LogTrace(L"[MC] Timeout of getting game param, refresh %ls", WebAddress::ForLog(StringPtr(location)).Get());
                sGameParamState = _GAME_PARAM_NONE;
            }
            // A page whose parameters did not fit never gets ready, and
            // refreshing any page goes on only so often.
            else if (cut || sGameParamRefreshes >= _PARAM_REFRESHES)
                RefuseGamePage(page, StringPtr(location));
            else
            {
                LogTrace(L"[MC] Timeout of getting game param, refresh %ls", WebAddress::ForLog(StringPtr(location)).Get());
                sGameParamRefreshes++;
                RefreshPage(page);
            }
        }
        return _true;
    }
    // The optional "size" pair gives the megabytes the data folder needs; without it, mAppSize
    // applies.
    int size = ParseSize(FindParam(pairs, L"size"), client->mAppSize);

    // Set before the source is chosen, so later idle calls return at once whichever branch runs.
    sGameParamState = _GAME_PARAM_READY;
    LoaderHost& host = sInstance;
    // A configured local loader file that exists wins over the page's address, and it is given no
    // digest.
    if (!client->mLoaderPath.IsEmpty() && FileExists(StringPtr(client->mLoaderPath)))
    {
        LogTrace(L"[MC] Use local loader: %ls", client->mLoaderPath.Get());
        host.SetSource(StringPtr(StringFormatter::Format(L"local:\\%ls", client->mLoaderPath.Get())), StringPtr());
    }
    else if (WebAddress::IsWeb(StringPtr(*url)))
    {
        LogTrace(L"[MC] Use remote loader: %ls, %ls", WebAddress::ForLog(StringPtr(*url)).Get(), digest->Get());
        host.SetSource(StringPtr(*url), StringPtr(*digest));
    }
    else
    {
        // Only the launch script names a local library; a page's library is
        // downloaded, checked against the page's digest and trust-checked.
        LogFailure(L"[MC] Loader address refused, not a web address: %ls", WebAddress::ForLog(StringPtr(*url)).Get());
        // The source stays empty, but the page's digest is still kept.
        host.SetSource(StringPtr(), StringPtr(*digest));
    }
    // LocateLoaderFile changes the process's current directory.
    host.LocateLoaderFile(StringPtr(client->mAppName), size, client->mUseCurrentPath != 0);
    // Only pairs whose name starts with "param" become game parameters; "libmd5", "liburl" and
    // "size" are not passed on.
    for (_dword i = 0; i < pairs.GetLength(); i++)
        if (StringPtr(pairs[i].mName).StartsWith(StringPtr(L"param")))
            host.AddGameParam(StringPtr(pairs[i].mName), StringPtr(pairs[i].mValue));
    sGamePage = page;
    PostQuitToThread();
    return _true;
}

void LoaderHost::SetSource(StringPtr url, StringPtr digest)
{
    mSourceURL.Assign(url);
    // Only tab characters are trimmed; spaces stay in the address.
    mSourceURL.Trim(StringPtr(L"\t"));
    mDigest.Assign(digest);
}

void LoaderHost::LocateLoaderFile(StringPtr gameName, int sizeMB, bool useCurrentFolder)
{
    // With an empty name or useCurrentFolder, no data folder is prepared or recorded.
    String folder = gameName.Length() == 0 || useCurrentFolder ? GetCurrentFolder()
                                                                : PrepareDataFolder(gameName, sizeMB);
    // For the current folder, which already exists, this marks nothing.
    EnsureOwnedFolder(StringPtr(folder));
    SetCurrentDirectoryW(folder.Get());
    mLocalPath = StringFormatter::Format(L"%ls\\%ls", folder.Get(), _LOADER_FILE);
    mGameName.Assign(gameName);
}

String LoaderHost::PrepareDataFolder(StringPtr gameName, int sizeMB)
{
    String profile = GetUserProfileFolder();
    String infPath = StringFormatter::Format(L"%ls\\tavro\\%ls\\%ls", profile.Get(), gameName.Get(),
                                   OwnFile::Name(OwnFile::_INSTALL_INF));
    TextReader reader;
    // A recorded folder is reused only while it still exists; otherwise a new one is chosen and
    // recorded over the old entry.
    if (LoadFile(StringPtr(infPath), reader))
    {
        reader.DetectEncoding();
        String recorded;
        if (reader.ReadRest(recorded) && !recorded.IsEmpty() && DirectoryExists(StringPtr(recorded)))
            return recorded;
    }

    // A size of zero or less needs no room, so the first drive with at least one whole free
    // megabyte qualifies.
    _qword need = sizeMB > 0 ? (_qword) sizeMB : 0;
    String folder;
    // Free space is counted in whole megabytes: with sizeMB 500, a drive with 500.9 MB free counts
    // as 500 and fails.
    if (GetDiskFreeSpace(StringPtr(L"c:\\")) / _MEGABYTE > need)
        folder = StringFormatter::Format(L"%ls\\tavro\\%ls", profile.Get(), gameName.Get());
    // Drives d: to z: are tried in order, and the loop ends at the first one with room. Only
    // drives without a root directory are skipped; every other drive type is tried.
    for (wchar_t drive = L'd'; folder.IsEmpty() && drive <= L'z'; drive++)
    {
        wchar_t root[] = {drive, L':', L'\\', 0};
        if (GetDriveTypeW(root) == DRIVE_NO_ROOT_DIR)
            continue;
        if (GetDiskFreeSpace(StringPtr(root)) / _MEGABYTE > need)
            folder = StringFormatter::Format(L"%lc:\\tavro\\%ls", drive, gameName.Get());
    }
    // When no drive has room, the profile's folder is used anyway.
    if (folder.IsEmpty())
        folder = StringFormatter::Format(L"%ls\\tavro\\%ls", profile.Get(), gameName.Get());
    // The folder that holds install.inf is created and marked if it is missing, before the record
    // is written into it.
    EnsureOwnedFolder(StringPtr(StringFormatter::GetDirectory(StringPtr(infPath), _true)));
    // Unrecorded, the folder is still used; a later start may choose another.
    if (!SaveFile(StringPtr(infPath), folder.Get(), folder.Length() * sizeof(wchar_t)))
        LogFailure(L"[MC] Cannot record the game folder in %ls", infPath.Get());
    return folder;
}

void LoaderHost::AddGameParam(StringPtr elementName, StringPtr text)
{
    String key;
    String value;
    // Find returns (_dword) -1 when there is no "=". For "a=b=c" the key is "a" and the value is
    // "b=c"; for "x=", the value is empty.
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
    // The keys are compared exactly, as in FindParam.
    if (StringPtr(key).EqualsText(L"tickurl"))
        mTickURL = value;
    else if (StringPtr(key).EqualsText(L"cdnip"))
        StringFormatter::Split(StringPtr(value), mCdnAddresses, StringPtr(L"|"), StringPtr(L" \t"));
    // Every pair, including "tickurl" and "cdnip", is also kept in order in the parallel key and
    // value arrays, and duplicates stay.
    mParamKeys.Add(key);
    mParamValues.Add(value);
}

// ---- the record ----

void LoaderHost::Unload()
{
    // Nothing here may assume that a library is loaded: the record is reset
    // by the stage's end and again by the game window's destroy hook.
    FreeModule();
    FreePictureResources();
    StopRequest();
    mFileCheck.Stop();
    // The handles are nulled after they are destroyed so that a second Unload does not destroy
    // them again.
    WebTransfer::DestroyHandle(mTransfer);
    WebTransfer::DestroyHandle(mTickHandle);
    mTransfer = _null;
    mTickHandle = _null;
    // The library file is deleted only while mDeleteAtUnload is set, and before Reset clears
    // mLocalPath.
    if (mDeleteAtUnload && !mLocalPath.IsEmpty())
        DeleteFileForced(StringPtr(mLocalPath));
    Reset();
}

void LoaderHost::Reset()
{
    // A null name gives the handle of the process's own executable.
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
    // The first frame's elapsed time is measured from the reset.
    mPaintTime = GetTickCount();
    mFraction = 0.0f;
    mBuffer.Clear();
    mDrawing = _false;
    mGameName = String();
    mTickURL = String();
    mMessageText = String();
    mAttemptStart = 0;
    mAddressIndex = 0;
    mFailures = 0;
    mRetryAt = 0;
    mRetryPending = _false;
    mGivenUp = _false;
    mFailureShown = _false;
    mCheckingBlacklist = _false;
    mAttemptURL = String();
    mAttemptAddress = String();
    mCdnAddresses.FreeData();
    mParamKeys.FreeData();
    mParamValues.FreeData();
}

bool LoaderHost::OnGameIdle(_dword elapsed)
{
    // Drive runs before the page is read; the hook's result is ChooseLoader's.
    sInstance.Drive();
    return ChooseLoader(elapsed);
}

bool LoaderHost::OnGameWindowCreated()
{
    LoaderHost& host = sInstance;
    // Load runs only when Init succeeds.
    return host.Init(MainWindow::sRecord.mWindow) && host.Load();
}

void LoaderHost::OnGameWindowDestroyed(HWND)
{
    sInstance.Unload();
}

} // namespace Tavro
