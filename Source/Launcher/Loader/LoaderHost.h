// LoaderHost: the launcher's side of the loading-screen library.
//
// Source side (LoaderHost.cpp): the library's source, the data folder and
// the game parameters, as the application hands them over once a game page
// gave them (ChooseLoader) or the script named a local library. Library side
// (LoaderHostLibrary.cpp): the statistics report, the library's download
// with address rotation, the trust check, loading and binding the library,
// the blacklist. Drawing side (LoaderHostPaint.cpp):
// driving the library from the idle hook and the launcher's own loading
// picture until the library draws for itself.
#pragma once

#include <windows.h>
// The system headers define FreeModule as a macro of FreeLibrary.
#undef FreeModule

#include "Common/Array.h"
#include "Common/Hash128.h"
#include "Common/MemBuffer.h"
#include "Common/String.h"
#include "Common/Types.h"
#include "Launcher/Net/DownloadAttempt.h"
#include "Launcher/Loader/LibraryFileCheck.h"

namespace Gdiplus
{
class Image;
class Font;
}

namespace Tavro
{

class SignerList;
class WebWindow;

// The accepted loading-screen libraries and the servers of the loader host:
// one record, filled from the build's settings (LoaderHostSettings.cpp).
struct LoaderHostSettings
{
    static const _dword _DIGEST_COUNT = 4;

    // The accepted signers, of which those listed for the publisher's code
    // pass; null: the build's (SignerList::Build).
    const SignerList* mSigners;
    Hash128        mDigests[_DIGEST_COUNT];      // zero entries accept nothing
    const wchar_t* mStatisticsServer;            // "http://host[:port]", no "/" at the end; empty: none
    const wchar_t* mBlacklistServer;             // empty: none
    const wchar_t* mSupportContact;
    _dword         mLargestLibrary;              // bytes of the largest library taken, inflated

    static LoaderHostSettings sCurrent;
};

// The library's exported entry points.
typedef int (*TavroCreateFunction)(HWND, const wchar_t*, const wchar_t*, const wchar_t*, int);
typedef int (*TavroDeleteFunction)(HWND);
typedef void (*TavroSetupFunction)(const wchar_t*, const wchar_t*);
typedef int (*TavroUpdateFunction)(HWND, unsigned int);
typedef void (*TavroRenderFunction)(HWND);
typedef int (*TavroMessageFunction)(HWND, UINT, WPARAM, LPARAM);
typedef float (*TavroProgressFunction)();

// Milliseconds of a steady clock (GetTickCount by default; tests set their own).
typedef _dword (*LoaderHostClock)();
// The pause in ms after the failures-th failed try in a row (RetryPause by
// default; tests set their own).
typedef _dword (*LoaderHostPause)(_dword failures);

class LoaderHost
{
public:
    // The loader file's name in the data folder.
    static const wchar_t* const _LOADER_FILE;

    static LoaderHost sInstance;

    // The query parameter of library downloads and the report's version.
    static const wchar_t* const _VERSION;
    // Rotation to the next address when no byte came this long: the first
    // round over the addresses waits _ROTATE_MS, each later round twice as
    // long as the one before, up to _LONGEST_FIRST_BYTE_MS (a server slow
    // to answer is reached once the wait has grown past its delay).
    static const _dword _ROTATE_MS = 5000;
    static const _dword _LONGEST_FIRST_BYTE_MS = 60000;
    // A pause before the next try longer than this shows the reason at
    // once, and the seconds left to the next try.
    static const _dword _LONG_WAIT_MS = 30000;
    // Failed tries of the library per address before the host says why
    // under its picture (and goes on trying).
    static const _dword _ROUNDS = 3;
    // Time-out refreshes of a game page without parameters before the host
    // gives up on it.
    static const _dword _PARAM_REFRESHES = 3;
    // Tries of the blacklist before it is left unchecked.
    static const _dword _BLACKLIST_TRIES = 3;
    // The game window's keep-alive timer while the launcher draws.
    static const UINT_PTR _TIMER_ID = 1;
    static const UINT _TIMER_MS = 100;

    HMODULE       mResourceModule;   // always the launcher itself
    HWND          mGameWindow;
    HWND          mTopWindow;        // the game window's top-level ancestor
    String        mSourceURL;        // a "local:\" or "local://" prefix marks a local file
    String        mDigest;           // expected digest text of the library
    String        mLocalPath;        // data folder + "\tavro3d.lod"
    _byte         mDeleteAtUnload;   // the library was written under another name
    _byte         mBlocked;          // the blacklist named the library
    float         mBlacklistFraction;
    int           mFocusState;       // -1 undetermined, 0 elsewhere, 1 the game window
    HMODULE       mModule;
    TavroCreateFunction   mCreate;
    TavroDeleteFunction   mDelete;
    TavroSetupFunction    mSetup;
    TavroUpdateFunction   mUpdate;
    TavroRenderFunction   mRender;
    TavroMessageFunction  mMessage;
    TavroProgressFunction mProgress;
    ULONG_PTR        mGdiplusToken;
    Gdiplus::Image*  mLoadingImage;
    Gdiplus::Font*   mPercentFont;
    Gdiplus::Font*   mMessageFont;
    _dword        mFrameIndex;       // 0..23
    _dword        mFrameElapsed;     // ms towards the next frame
    _dword        mPaintTime;        // GetTickCount of the previous Paint
    _byte         mReportDue;        // the statistics report waits for the hardware address
    SYSTEMTIME    mReportTime;       // ... and goes out with this time
    float         mFraction;         // library download; 1.0 also means the file is ready
    DownloadAttempt mRequest;        // the running download (library or blacklist)
    LibraryFileCheck mFileCheck;     // the library file's check (digest, hold, trust) until it is loaded
    void*         mTransfer;         // library downloads' transfer handle
    MemBuffer     mBuffer;           // the library, then the blacklist
    _byte         mDrawing;          // the first non-zero update was seen
    String        mGameName;
    String        mProgramNames;     // see NameProgramFiles; "|" between the names
    String        mTickURL;
    String        mMessageText;      // shown under the loading picture
    void*         mTickHandle;       // statistics report and ticks
    _dword        mAttemptStart;     // start of the current try, for its wait for a first byte
    _dword        mFirstByteWait;    // ms the current try waits for its first byte
    _dword        mAddressIndex;     // 0 the source's own host, 1..N a CDN address
    _dword        mFailures;         // failed tries of the library (or the blacklist) in a row
    _dword        mRetryAt;          // clock time of the next try while mRetryPending
    _byte         mRetryPending;
    _byte         mGivenUp;          // no more tries: the message text says why
    _byte         mFailureShown;     // the library's tries go on with the message text shown
    _byte         mWaitShown;        // ... and a long wait for the next try counts down under it
    String        mWaitReason;       // the message text without the count-down
    _byte         mCheckingBlacklist;
    String        mAttemptURL;       // the current try's address without its query, for the log
    String        mAttemptAddress;   // the current try's address as asked for
    LoaderHostClock mClock;
    LoaderHostPause mPause;
    Array<String> mCdnAddresses;
    Array<String> mParamKeys;
    Array<String> mParamValues;

    LoaderHost();

    void SetSource(StringPtr url, StringPtr digest);
    // The launcher's program files in the data folder, which the library
    // lets no engine file take: "<appName>.exe" and the installed copy
    // "<fileName>.exe" (the running program's own name the library knows
    // itself).
    void NameProgramFiles(StringPtr appName, StringPtr fileName);
    // Enters the data folder of the game (the current directory for an empty
    // name or with useCurrentFolder) and names the local library file there.
    void LocateLoaderFile(StringPtr gameName, int sizeMB, bool useCurrentFolder);
    // The folder recorded in the game's install.inf, else the profile's
    // tavro folder of the game on the first drive with room for sizeMB.
    static String PrepareDataFolder(StringPtr gameName, int sizeMB);
    // "key=value" texts are split at the first "="; other texts take the
    // element name as their key.
    void AddGameParam(StringPtr elementName, StringPtr text);

    // -- the library
    // Starts the host on the game window (pluginok, statistics report (sent
    // once the hardware address is in), timer 1, the loading picture); true when the library file is ready (a
    // local source). A library already in the data folder is inflated and
    // checked on a worker: PollRemoteLoader takes the outcome, and a file
    // that does not match its digest is downloaded again.
    bool Init(HWND gameWindow);
    // Checks, loads and starts the library; true when it runs.
    bool Load();
    // Follows the check of the library in the data folder, then its
    // download; true when the file is ready to load: held and
    // trust-checked, for Load to take. The workers inflate and check the
    // library; this only takes the result. A try that fails (an answer
    // outside 2xx, no answer, no byte within its wait (see _ROTATE_MS), too
    // slow, too large, cut short, a digest that does not match) moves on to
    // the next address after the pause of the failures so far, or the
    // server's Retry-After when longer (at most the longest pause); after
    // _ROUNDS tries per address, or before a pause past _LONG_WAIT_MS, the
    // reason shows under the picture, and the tries go on. The next try
    // goes on from the bytes a try that was cut brought, asking for the
    // rest; such a try is no failure for the pause, which is then the
    // first one.
    bool PollRemoteLoader();
    void StartRemoteDownload();
    // Ends the wait for the library with the message under the picture.
    void GiveUp(StringPtr message);
    bool IsGivenUp() const { return mGivenUp != 0; }
    // True while a message of the launcher's stands in place of the
    // progress (the library's tries failed, or the host gave up).
    bool IsShowingFailure() const { return mGivenUp != 0 || mFailureShown != 0; }
    // One idle pass: update and render the library, the blacklist, the
    // launcher's own picture.
    void Paint();
    // The idle hook's part: the download, loading once ready, then Paint.
    void Drive();
    LRESULT ForwardMessage(UINT message, WPARAM wParam, LPARAM lParam);
    // _TavroDelete, the environment entry and the module.
    void FreeModule();
    bool IsLoaded() const { return mModule != _null; }

    // Frees the library and resets the record; safe to call any number of
    // times (the reset of a stage and then the game window's destroy hook).
    void Unload();

    // -- parts with no state of their own (public for the tests)
    // The statistics report's URL for the given moment and system facts.
    static String FormatStatisticsUrl(StringPtr server, StringPtr gameName, bool microClient,
                                      const SYSTEMTIME& time, int osCode, int languageCode, StringPtr mac);
    static String ExtractUrlHost(StringPtr url);
    // url with the parameter added: after "?" or, when it has a query, "&".
    static String AppendQuery(StringPtr url, StringPtr parameter);
    // The first record of the blacklist that names digest; its text (empty
    // for n = 0) in message. Records that do not fit the bytes end the list.
    static bool FindBlacklistRecord(const _byte* data, _dword size, const Hash128& digest, String& message);
    // The trust check of a library file: a valid signature by an accepted
    // signer, or else an accepted digest. The refusal's text in message.
    static bool IsTrustedLibrary(StringPtr path, String& message);
    // The "[TavroLoader-...]" variable's name of a module.
    static String ModuleVariableName(HMODULE module);

    // Hooks of the game window's record.
    static bool OnGameWindowCreated();
    static void OnGameWindowDestroyed(HWND window);

private:
    // How a failed try ended, for the next one.
    enum TryEnd
    {
        _TRY_FAILED,           // nothing new came: a failure for the pause
        _TRY_CUT_AFTER_BYTES,  // bytes came and stay for the next try
        _TRY_DROPPED,          // what came is no good: the next try starts afresh
    };

    // The wait for a first byte in the given round over the addresses.
    static _dword FirstByteWait(_dword rounds);
    void Reset();
    void SendTick(const wchar_t* suffix);
    // Makes the statistics report due, with the time of the call; it goes
    // out (SendDueReport, each idle pass) once the hardware address is in.
    void SendStatisticsReport();
    void SendDueReport();
    // retryAfter: ms the server asked to wait (0: none).
    void FailAttempt(StringPtr reason, StringPtr message, _dword retryAfter, TryEnd end);
    // The reason and the seconds left to the next try, under the picture.
    void ShowWait();
    void FailRemoteTry();
    // The outcome of the library's check, once it has ended: true when the
    // file matched (held, with its trust verdict); a library in the data
    // folder that did not is downloaded.
    bool TakeFileCheck();
    void StopRequest();
    void StartBlacklistRequest();
    void CheckBlacklist();
    void PollBlacklist();
    void UpdateFocus();
    void PaintPicture(_dword elapsed);
    void LoadPictureResources();
    void FreePictureResources();
};

} // namespace Tavro
