// LoaderHost: the statistics report, the library's download with address
// rotation, the trust check, loading and binding the library, the blacklist.
#include "Launcher/Loader/LoaderHost.h"

#include "Common/Compression.h"
#include "Common/Log.h"
#include "Common/Md5.h"
#include "Common/Memory.h"
#include "Common/StringFormatter.h"
#include "Common/WebAddress.h"
#include "Launcher/Net/NetworkJobs.h"
#include "Launcher/Net/RetryPause.h"
#include "Platform/CodeSignature.h"
#include "Platform/FileSystem.h"
#include "Platform/HeldFile.h"
#include "Platform/LibraryLoading.h"
#include "Platform/MacAddressLookup.h"
#include "Platform/SignerList.h"
#include "Platform/SystemInfo.h"
#include "Platform/Net/WebTransfer.h"
#include "Platform/WorkerThread.h"

namespace Tavro
{

const wchar_t* const LoaderHost::_VERSION = L"10005";

namespace
{

// "_WM_INVOKE": a command name (and parameters) for the launcher.
const UINT _WM_INVOKE = WM_USER + 62;

const _dword _GAME_NAME_LIMIT = 63;

// The length of a "local:\" or "local://" prefix (case-insensitive), or 0.
_dword LocalPrefixLength(StringPtr url)
{
    if (url.StartsWith(StringPtr(L"local:\\"), _false))
        return 7;
    if (url.StartsWith(StringPtr(L"local://"), _false))
        return 8;
    return 0;
}

bool IsExistingFile(StringPtr path)
{
    return path.Length() != 0 && FileExists(path) && !DirectoryExists(path);
}

bool DigestMatches(const Hash128& digest, StringPtr expected)
{
    return StringPtr(digest.ToHexString()).EqualsNoCase(expected);
}

// The check of a downloaded library on the download's worker: a compressed
// block is inflated unless it states more than the largest library (the
// limit), and the bytes must match the expected digest.
DownloadAttempt::Failure CheckLibrary(MemBuffer& body, StringPtr digestText, _dword largest)
{
    if (Compression::IsCompressed(body.GetData(), body.GetSize()))
    {
        _dword stated = Compression::StatedSize(body.GetData(), body.GetSize());
        if (stated > largest)
        {
            LogFailure(L"[MC] Loader too large: %u bytes inflated, %u allowed", stated, largest);
            return DownloadAttempt::_FAIL_TOO_LARGE;
        }
        // A block that does not inflate is checked as it came.
        Compression::DecompressBuffer(body);
    }
    Hash128 digest = ComputeMd5Variant(body.GetData(), body.GetSize());
    if (DigestMatches(digest, digestText))
        return DownloadAttempt::_FAIL_NONE;
    LogTrace(L"[MC] Loader digest %ls differs from %ls", digest.ToHexString().Get(), String(digestText).Get());
    return DownloadAttempt::_FAIL_REFUSED;
}

// The largest body of a library download: a compressed block of the largest
// library, whose stream may come out a little larger than the library.
_dword LargestLibraryBody(_dword largest)
{
    _qword body = (_qword) largest + largest / 16 + Compression::_HEADER_SIZE;
    return body < 0xFFFFFFFFull ? (_dword) body : 0xFFFFFFFF;
}

} // namespace

// ---- parts without state ----

String LoaderHost::FormatStatisticsUrl(StringPtr server, StringPtr gameName, bool microClient,
                                       const SYSTEMTIME& time, int osCode, int languageCode, StringPtr mac)
{
    String game(gameName, _GAME_NAME_LIMIT);
    for (_dword i = 0; i < game.Length(); i++)
    {
        wchar_t c = game.GetCharAt(i);
        bool plain = (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
        if (!plain)
            *game.PointerAt(i) = L'_';
    }
    return StringFormatter::Format(L"%ls/s?g=%ls&p=%lc&v=%ls&l=%lc&t=%d%02d%02d%02d%02d%02d&z=%d&m=%d&o=%d&y=%d&d=%ls",
                                   server.Get(), game.Get(), microClient ? L'm' : L'p', _VERSION, L'd',
                                   (int) time.wYear, (int) time.wMonth, (int) time.wDay, (int) time.wHour,
                                   (int) time.wMinute, (int) time.wSecond, 0, 0, osCode, languageCode, mac.Get());
}

String LoaderHost::ExtractUrlHost(StringPtr url)
{
    Array<String> parts;
    StringFormatter::Split(url, parts, StringPtr(L"\n/?"), StringPtr(L" \t"));
    for (_dword i = 0; i < parts.GetLength(); i++)
    {
        const String& part = parts[i];
        if (part.IsEmpty() || StringPtr(part).StartsWith(StringPtr(L"http")))
            continue;
        _dword colon = StringPtr(part).Find(L':');
        return colon == (_dword) -1 ? part : part.SubString(0, colon);
    }
    return String();
}

String LoaderHost::AppendQuery(StringPtr url, StringPtr parameter)
{
    // A URL that already carries a query takes the parameter after "&".
    wchar_t joint = url.Find(L'?') == (_dword) -1 ? L'?' : L'&';
    return StringFormatter::Format(L"%ls%lc%ls", url.Get(), joint, parameter.Get());
}

bool LoaderHost::FindBlacklistRecord(const _byte* data, _dword size, const Hash128& digest, String& message)
{
    _dword at = 0;
    while (size - at >= sizeof(Hash128))
    {
        Hash128 listed;
        Memory::Copy(&listed, data + at, sizeof(listed));
        at += sizeof(listed);
        String text;
        if (size - at >= sizeof(_dword))
        {
            _dword count;
            Memory::Copy(&count, data + at, sizeof(count));
            at += sizeof(count);
            // A count beyond the bytes left ends the list.
            if (count > (size - at) / sizeof(wchar_t))
                return _false;
            if (count != 0)
            {
                Array<wchar_t> chars;
                for (_dword i = 0; i < count; i++)
                {
                    wchar_t c;
                    Memory::Copy(&c, data + at + i * sizeof(wchar_t), sizeof(c));
                    chars.Add(c);
                }
                chars.Add(0);
                text.Assign(StringPtr(&chars[0]), count);
                at += count * sizeof(wchar_t);
            }
        }
        if (listed.Equals(digest))
        {
            message = text;
            return _true;
        }
    }
    return _false;
}

bool LoaderHost::IsTrustedLibrary(StringPtr path, String& message)
{
    const LoaderHostSettings& settings = LoaderHostSettings::sCurrent;
    if (VerifyFileTrust(path))
    {
        AcceptedSigners accepted = {settings.mSigners != _null ? settings.mSigners : &SignerList::Build(),
                                    _SIGNS_PUBLISHER_CODE};
        if (VerifyFileSigner(path, accepted))
            return _true;
        message = StringFormatter::Format(L"Invalid signature of loader, contact %ls", settings.mSupportContact);
        return _false;
    }
    Hash128 digest = ComputeFileMd5(path);
    Hash128 none;
    for (_dword i = 0; i < LoaderHostSettings::_DIGEST_COUNT; i++)
        if (settings.mDigests[i].NotEquals(none) && settings.mDigests[i].Equals(digest))
            return _true;
    message = StringFormatter::Format(L"Invalid loader, contact %ls", settings.mSupportContact);
    return _false;
}

String LoaderHost::ModuleVariableName(HMODULE module)
{
    return StringFormatter::Format(L"[TavroLoader-%llx]", (unsigned long long) (uintptr_t) module);
}

// ---- the report and the ticks ----

void LoaderHost::SendTick(const wchar_t* suffix)
{
    if (mTickURL.IsEmpty() || mTickHandle == _null)
        return;
    WebTransfer::SendGet(mTickHandle, StringPtr(StringFormatter::Format(L"%ls%ls", mTickURL.Get(), suffix)));
}

void LoaderHost::SendStatisticsReport()
{
    // Without a statistics server there is nothing to send.
    if (LoaderHostSettings::sCurrent.mStatisticsServer[0] == 0)
        return;
    // The report carries the hardware address, which is looked up on a
    // worker: it goes out with the time of this call once the address is
    // in.
    GetLocalTime(&mReportTime);
    mReportDue = _true;
    NetworkJobs::sInstance.mMacLookup.StartOnce();
    SendDueReport();
}

void LoaderHost::SendDueReport()
{
    MacAddressLookup& lookup = NetworkJobs::sInstance.mMacLookup;
    if (!mReportDue || !lookup.IsDone())
        return;
    mReportDue = _false;
    _dword microClient = 0;
    GetEnvironmentNumber(StringPtr(L"[MICRO-CLIENT]"), microClient);
    String mac = lookup.Take();
    String url = FormatStatisticsUrl(StringPtr(LoaderHostSettings::sCurrent.mStatisticsServer),
                                     StringPtr(mGameName), microClient != 0, mReportTime, GetOsVersionCode(),
                                     GetUiLanguageCode(), StringPtr(mac));
    WebTransfer::SendGet(mTickHandle, StringPtr(url));
}

// ---- the download ----

void LoaderHost::StopRequest()
{
    mRequest.Stop();
}

bool LoaderHost::Init(HWND gameWindow)
{
    mGameWindow = gameWindow;
    SendMessageW(gameWindow, _WM_INVOKE, (WPARAM) L"pluginok", 0);
    if (mTickHandle == _null)
        mTickHandle = WebTransfer::CreateHandle(_true);
    SendStatisticsReport();

    HWND top = gameWindow;
    while (top != _null && GetParent(top) != _null)
        top = GetParent(top);
    mTopWindow = top;

    LoadPictureResources();
    SetTimer(gameWindow, _TIMER_ID, _TIMER_MS, _null);

    if (mLocalPath.IsEmpty())
        return _false;
    _dword prefix = LocalPrefixLength(StringPtr(mSourceURL));
    if (prefix != 0)
    {
        // The path starts right after the prefix, whichever of the two it is.
        StringPtr file = StringPtr(mSourceURL).Offset(prefix);
        if (IsExistingFile(file))
        {
            mLocalPath.Assign(file);
            mFraction = 1.0f;
            return _true;
        }
    }
    // A library already in the data folder may be a compressed block of
    // many megabytes: it is inflated and checked on a worker, and the idle
    // passes take the outcome (PollRemoteLoader).
    if (FileExists(StringPtr(mLocalPath)))
        mFileCheck.Start(StringPtr(mLocalPath), _true, StringPtr(mDigest),
                         LoaderHostSettings::sCurrent.mLargestLibrary, &IsTrustedLibrary);
    else
        StartRemoteDownload();
    return _false;
}

bool LoaderHost::TakeFileCheck()
{
    LibraryFileCheck::Outcome outcome = mFileCheck.GetOutcome();
    if (outcome == LibraryFileCheck::_RUNNING)
        return _false;
    if (outcome == LibraryFileCheck::_DIFFERENT)
    {
        mFileCheck.Stop();
        StartRemoteDownload();
        return _false;
    }
    // The file is held and its trust verdict in: Load takes both. A
    // library from the data folder is announced once; a downloaded one was
    // at its download.
    if (mFraction != 1.0f)
    {
        mFraction = 1.0f;
        SendTick(L"&pf=2");
    }
    return _true;
}

void LoaderHost::StartRemoteDownload()
{
    if (mGivenUp)
        return;
    // A page whose library address was refused leaves none: nothing is
    // fetched, and the loading picture stays without a library.
    if (mSourceURL.IsEmpty())
    {
        LogTrace(L"[MC] No loader address, nothing to download");
        return;
    }
    String host = ExtractUrlHost(StringPtr(mSourceURL));
    if (mTransfer == _null)
    {
        mTransfer = WebTransfer::CreateHandle(_false);
        if (!host.IsEmpty())
            WebTransfer::AddHeader(mTransfer, StringPtr(StringFormatter::Format(L"Host: %ls", host.Get())));
    }
    StopRequest();
    mRetryPending = _false;
    // A try that goes on from kept bytes shows them until it brings more.
    if (mRequest.GetKept() == 0)
        mFraction = 0.0f;
    mBuffer.Clear();
    if (mWaitShown)
    {
        // The long wait is over: the reason stays while the tries go on.
        mWaitShown = _false;
        mMessageText = mWaitReason;
    }
    mAttemptStart = mClock();
    mFirstByteWait = FirstByteWait(mFailures / (mCdnAddresses.GetLength() + 1));
    // The transfer's own low-speed floor must not end the try before then.
    WebTransfer::SetFirstByteWait(mTransfer, mFirstByteWait);
    const LoaderHostSettings& settings = LoaderHostSettings::sCurrent;

    String url = mSourceURL;
    _dword count = mCdnAddresses.GetLength();
    if (mAddressIndex >= 1 && mAddressIndex <= count && !host.IsEmpty() && !mCdnAddresses[mAddressIndex - 1].IsEmpty())
    {
        _dword at = StringPtr(url).FindText(StringPtr(host));
        if (at != (_dword) -1)
        {
            url.Remove(at, host.Length());
            url.Insert(at, StringPtr(mCdnAddresses[mAddressIndex - 1]));
        }
    }
    String query = StringFormatter::Format(L"pv=%ls", _VERSION);
    mAttemptAddress = AppendQuery(StringPtr(url), StringPtr(query));
    mAttemptURL = WebAddress::ForLog(StringPtr(mAttemptAddress));
    LogTrace(L"[MC] Download loader: %ls", mAttemptURL.Get());
    // Without a kept handle the try makes one of its own; a try that cannot
    // start at all counts as failed.
    DownloadAttempt::Plan plan;
    plan.mLargest = LargestLibraryBody(settings.mLargestLibrary);
    plan.mCheck = &CheckLibrary;
    plan.mCheckText = mDigest;
    plan.mCheckLimit = settings.mLargestLibrary;
    plan.mResume = _true;
    mRequest.Start(StringPtr(mAttemptAddress), mTransfer, plan);
    SendTick(L"&pf=0");
}

void LoaderHost::GiveUp(StringPtr message)
{
    StopRequest();
    mRetryPending = _false;
    mGivenUp = _true;
    mMessageText.Assign(message);
    LogFailure(L"[MC] %ls", mMessageText.Get());
}

_dword LoaderHost::FirstByteWait(_dword rounds)
{
    _dword wait = _ROTATE_MS;
    for (_dword i = 0; i < rounds && wait < _LONGEST_FIRST_BYTE_MS; i++)
        wait *= 2;
    return wait < _LONGEST_FIRST_BYTE_MS ? wait : _LONGEST_FIRST_BYTE_MS;
}

void LoaderHost::FailAttempt(StringPtr reason, StringPtr message, _dword retryAfter, TryEnd end)
{
    // The try winds down on its worker; the next one waits for it. A
    // redirect that led to a wrong answer is not followed again: it is
    // forgotten once the worker has left the handle (here, or before the
    // next try).
    mRequest.Abandon();
    if (mRequest.Settle())
        WebTransfer::ForgetRedirect(mTransfer, StringPtr(mAttemptAddress));
    mBuffer.Clear();
    if (end == _TRY_DROPPED)
    {
        // A body that came whole but was refused is no progress.
        mRequest.DropKept();
        mFraction = 0.0f;
    }
    // A try that brought bytes, which the next one goes on from, is no
    // failure of the server's: the next one comes after the first pause
    // (a server that sends a byte and breaks off is asked once a pause).
    if (end == _TRY_CUT_AFTER_BYTES)
        mFailures = 0;
    else
        mFailures++;
    LogFailure(L"[MC] Loader download failed: %ls (%ls)", mAttemptURL.Get(), reason.Get());
    _dword addresses = mCdnAddresses.GetLength() + 1;
    mAddressIndex = (mAddressIndex + 1) % addresses;
    _dword pause = mPause(mFailures != 0 ? mFailures : 1);
    // A server that names its own wait is not asked sooner, within the
    // longest pause.
    _dword asked = retryAfter < _LAUNCHER_PAUSES.mLongest ? retryAfter : _LAUNCHER_PAUSES.mLongest;
    if (asked > pause)
        pause = asked;
    LogTrace(L"[MC] Loader download tried again in %u ms", (unsigned) pause);
    mRetryPending = _true;
    mRetryAt = mClock() + pause;
    // The reason shows after a few rounds over the addresses, or at once
    // before a long wait, with the time left to the next try; it stays on
    // screen while the tries go on.
    bool longWait = pause > _LONG_WAIT_MS;
    if (mFailures >= _ROUNDS * addresses || longWait)
    {
        if (!mFailureShown || !StringPtr(mWaitReason).EqualsText(message.Get()))
            LogFailure(L"[MC] %ls", String(message).Get());
        mFailureShown = _true;
        mWaitReason.Assign(message);
        mMessageText.Assign(message);
    }
    mWaitShown = longWait;
    if (longWait)
    {
        LogTrace(L"[MC] Loader download waits %u s for its next try", (unsigned) ((pause + 999) / 1000));
        ShowWait();
    }
}

void LoaderHost::ShowWait()
{
    _dword left = (int) (mRetryAt - mClock()) > 0 ? mRetryAt - mClock() : 0;
    mMessageText =
        StringFormatter::Format(L"%ls\nNext try in %u s", mWaitReason.Get(), (unsigned) ((left + 999) / 1000));
}

// The try ended without a library: says why.
void LoaderHost::FailRemoteTry()
{
    const LoaderHostSettings& settings = LoaderHostSettings::sCurrent;
    DownloadAttempt::Failure failure = mRequest.GetFailure();
    _dword retryAfter = mRequest.GetRetryAfter();
    if (failure == DownloadAttempt::_FAIL_REFUSED)
    {
        FailAttempt(StringPtr(L"digest mismatch"),
                    StringPtr(StringFormatter::Format(L"Loader did not match its digest, contact %ls",
                                                      settings.mSupportContact)),
                    retryAfter, _TRY_DROPPED);
        return;
    }
    long status = mRequest.GetStatus();
    TryEnd end = !DownloadAttempt::LeavesBytes(failure, status) ? _TRY_DROPPED
                 : mRequest.GetReceived() != 0                  ? _TRY_CUT_AFTER_BYTES
                                                                : _TRY_FAILED;
    String reason = DownloadAttempt::DescribeFailure(failure, status);
    FailAttempt(StringPtr(reason),
                StringPtr(StringFormatter::Format(L"Loader could not be fetched (%ls), contact %ls", reason.Get(),
                                                  settings.mSupportContact)),
                retryAfter, end);
}

bool LoaderHost::PollRemoteLoader()
{
    if (mLocalPath.IsEmpty() || mBlocked || mGivenUp)
        return _false;
    if (mFileCheck.GetOutcome() != LibraryFileCheck::_IDLE)
        return TakeFileCheck();
    if (mRetryPending)
    {
        // The clock may wrap: the difference tells whether the time is due.
        // An abandoned try must have wound down before the next one.
        if ((int) (mClock() - mRetryAt) >= 0 && mRequest.Settle())
        {
            WebTransfer::ForgetRedirect(mTransfer, StringPtr(mAttemptAddress));
            StartRemoteDownload();
        }
        else if (mWaitShown)
        {
            ShowWait();
        }
        return _false;
    }
    DownloadAttempt::Outcome outcome = mRequest.GetOutcome();
    if (outcome == DownloadAttempt::_IDLE)
        return _false;
    if (outcome == DownloadAttempt::_RUNNING)
    {
        // Any byte of the body counts, whatever the answer's framing.
        float progress = mRequest.GetProgress();
        if (progress != 0.0f)
            mFraction = progress;
        if (mRequest.GetReceived() == 0 && mClock() - mAttemptStart > mFirstByteWait)
            FailAttempt(StringPtr(StringFormatter::Format(L"no data in %u s", (unsigned) (mFirstByteWait / 1000))),
                        StringPtr(StringFormatter::Format(L"Loader could not be fetched (no answer), contact %ls",
                                                          LoaderHostSettings::sCurrent.mSupportContact)),
                        0, _TRY_FAILED);
        return _false;
    }
    if (outcome == DownloadAttempt::_FAILED)
    {
        FailRemoteTry();
        return _false;
    }

    // Inflated and checked on the worker already.
    mRequest.TakeBody(mBuffer);
    LogTrace(L"[MC] Loader downloaded: %ls (%u bytes)", mAttemptURL.Get(), mBuffer.GetSize());
    mFailures = 0;
    mFailureShown = _false;
    mWaitShown = _false;
    mMessageText = String();
    mFraction = 1.0f;
    SendTick(L"&pf=1");
    if (FileExists(StringPtr(mLocalPath)) && !DeleteFileForced(StringPtr(mLocalPath)))
    {
        // The old library is still in use: the new one goes beside it.
        StringPtr path(mLocalPath);
        _dword dot = path.FindLast(L'.');
        _dword slash = path.FindLast(L'\\');
        String stem = dot != (_dword) -1 && (slash == (_dword) -1 || dot > slash) ? mLocalPath.SubString(0, dot)
                                                                                    : mLocalPath;
        String extension = stem.Length() < mLocalPath.Length() ? mLocalPath.SubString(dot + 1) : String();
        mLocalPath = StringFormatter::Format(L"%ls-%.8x.%ls", stem.Get(), (unsigned) GetCurrentThreadId(),
                                             extension.Get());
        mDeleteAtUnload = _true;
    }
    bool saved = SaveMemBuffer(StringPtr(mLocalPath), mBuffer);
    mBuffer.Clear();
    if (!saved)
    {
        // Another download would meet the same folder: the wait ends here.
        LogFailure(L"[MC] Cannot write the loader %ls", mLocalPath.Get());
        GiveUp(StringPtr(StringFormatter::Format(L"Loader could not be saved, contact %ls",
                                                 LoaderHostSettings::sCurrent.mSupportContact)));
        return _false;
    }
    // Held and trust-checked on a worker; Load takes the verdict.
    mFileCheck.Start(StringPtr(mLocalPath), _false, StringPtr(), 0, &IsTrustedLibrary);
    return TakeFileCheck();
}

// ---- loading ----

bool LoaderHost::Load()
{
    if (mModule != _null)
        return _true;
    // The file is held from the check until the library is loaded, so the
    // checked bytes are the loaded ones: by the check's worker when one
    // checked it, else here.
    HeldFile own;
    const HeldFile* held = &own;
    bool trusted = _false;
    if (mFileCheck.GetOutcome() == LibraryFileCheck::_MATCHED && mFileCheck.GetPath().Equals(StringPtr(mLocalPath)))
    {
        held = &mFileCheck.GetHeld();
        trusted = mFileCheck.IsTrusted(mMessageText);
    }
    else
    {
        mFileCheck.Stop();
        if (own.Hold(StringPtr(mLocalPath)))
            trusted = IsTrustedLibrary(StringPtr(mLocalPath), mMessageText);
    }
    if (!held->IsHeld())
    {
        LogFailure(L"[MC] Cannot open the loader %ls", mLocalPath.Get());
        mFileCheck.Stop();
        return _false;
    }
    if (!trusted)
    {
        LogFailure(L"[MC] %ls", mMessageText.Get());
        mFileCheck.Stop();
        return _false;
    }

    // By its full path, its own imports from its folder and the system's;
    // refused unless the module loaded is the checked file.
    HMODULE module = LoadHeldLibrary(*held, StringPtr(mLocalPath));
    own.Release();
    mFileCheck.Stop();
    if (module == _null)
    {
        LogFailure(L"[MC] Cannot load the loader %ls (error %u)", mLocalPath.Get(), (unsigned) GetLastError());
        return _false;
    }
    String variable = ModuleVariableName(module);
    String holder;
    if (GetEnvironmentText(StringPtr(variable), holder) && !holder.IsEmpty())
    {
        // Another host holds this library: it is not ours to start or free
        // beyond our own reference.
        LogFailure(L"[MC] Loader already hosted: %ls", holder.Get());
        FreeModuleReference(module);
        return _false;
    }
    SetEnvironmentVariableW(variable.Get(), mLocalPath.Get());
    mModule = module;

    mCreate = (TavroCreateFunction) GetModuleSymbol(module, "_TavroCreate");
    mDelete = (TavroDeleteFunction) GetModuleSymbol(module, "_TavroDelete");
    mSetup = (TavroSetupFunction) GetModuleSymbol(module, "_TavroSetup");
    mUpdate = (TavroUpdateFunction) GetModuleSymbol(module, "_TavroUpdate");
    mRender = (TavroRenderFunction) GetModuleSymbol(module, "_TavroRender");
    mMessage = (TavroMessageFunction) GetModuleSymbol(module, "_TavroMessage");
    mProgress = (TavroProgressFunction) GetModuleSymbol(module, "_TavroProgress");
    if (mCreate == _null || mDelete == _null || mSetup == _null || mUpdate == _null || mRender == _null ||
        mMessage == _null)
    {
        LogFailure(L"[MC] Loader exports missing in %ls", mLocalPath.Get());
        // Without a create call there is nothing for the delete entry to end.
        mDelete = _null;
        FreeModule();
        return _false;
    }

    mPaintTime = GetTickCount();
    if (mCreate(mGameWindow, mProgramNames.Get(), L"", L"", 1) == 0)
    {
        LogFailure(L"[MC] Loader create failed");
        mDelete = _null;
        FreeModule();
        return _false;
    }
    for (_dword i = 0; i < mParamKeys.GetLength() && !mParamKeys[i].IsEmpty(); i++)
        mSetup(mParamKeys[i].Get(), mParamValues[i].Get());
    LogTrace(L"[MC] Loader loaded: %ls", mLocalPath.Get());
    CheckBlacklist();
    return _true;
}

void LoaderHost::FreeModule()
{
    HMODULE module = mModule;
    if (module == _null)
        return;
    TavroDeleteFunction deleteFunction = mDelete;
    // Cleared first: the delete entry may send messages that come back here.
    mModule = _null;
    mCreate = _null;
    mDelete = _null;
    mSetup = _null;
    mUpdate = _null;
    mRender = _null;
    mMessage = _null;
    mProgress = _null;
    if (deleteFunction != _null)
        deleteFunction(mGameWindow);
    SetEnvironmentVariableW(ModuleVariableName(module).Get(), L"");
    FreeModuleReference(module);
}

// ---- the blacklist ----

void LoaderHost::CheckBlacklist()
{
    StopRequest();
    mBuffer.Clear();
    mBlacklistFraction = 0.0f;
    mFailures = 0;
    mRetryPending = _false;
    // Without a blacklist server there is nothing to ask.
    mCheckingBlacklist = LoaderHostSettings::sCurrent.mBlacklistServer[0] != 0;
    if (mCheckingBlacklist)
        StartBlacklistRequest();
}

void LoaderHost::StartBlacklistRequest()
{
    mRetryPending = _false;
    String url = StringFormatter::Format(L"%ls/dev/bl", LoaderHostSettings::sCurrent.mBlacklistServer);
    mAttemptURL = WebAddress::ForLog(StringPtr(url));
    mRequest.Start(StringPtr(url), _null, DownloadAttempt::Plan());
}

void LoaderHost::PollBlacklist()
{
    if (!mCheckingBlacklist || mBlocked)
        return;
    if (mRetryPending)
    {
        if ((int) (mClock() - mRetryAt) >= 0)
            StartBlacklistRequest();
        return;
    }
    DownloadAttempt::Outcome outcome = mRequest.GetOutcome();
    if (outcome == DownloadAttempt::_IDLE || outcome == DownloadAttempt::_RUNNING)
        return;
    String reason = DownloadAttempt::DescribeFailure(mRequest.GetFailure(), mRequest.GetStatus());
    mRequest.TakeBody(mBuffer);
    StopRequest();
    if (outcome == DownloadAttempt::_FAILED)
    {
        mFailures++;
        LogFailure(L"[MC] Blacklist download failed: %ls (%ls)", mAttemptURL.Get(), reason.Get());
        if (mFailures >= _BLACKLIST_TRIES)
        {
            LogTrace(L"[MC] Blacklist left unchecked after %u tries", (unsigned) mFailures);
            mCheckingBlacklist = _false;
            return;
        }
        mRetryPending = _true;
        mRetryAt = mClock() + mPause(mFailures);
        return;
    }
    mCheckingBlacklist = _false;
    mBlacklistFraction = 0.0f;
    if (mBuffer.GetSize() < sizeof(Hash128))
        return;
    Hash128 digest = ComputeFileMd5(StringPtr(mLocalPath));
    String text;
    bool listed = FindBlacklistRecord(mBuffer.GetData(), mBuffer.GetSize(), digest, text);
    mBuffer.Clear();
    if (!listed)
        return;
    mMessageText = text.IsEmpty() ? StringFormatter::Format(L"Illegle loader, contact %ls",
                                                            LoaderHostSettings::sCurrent.mSupportContact)
                                  : text;
    LogTrace(L"[MC] Loader blacklisted: %ls", mMessageText.Get());
    mBlocked = _true;
    FreeModule();
    SetTimer(mGameWindow, _TIMER_ID, _TIMER_MS, _null);
}

} // namespace Tavro
