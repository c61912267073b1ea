// The engine package: header download with URL rotation, header checks, and
// the engine files (fetch by byte range, decompress, verify, save). A fetched
// file is decompressed, verified and saved by a job on its own thread while
// the next file downloads; its outcome is taken, and logged, here on the UI
// thread before anything further of the files happens.
//
// Refusals: an entry whose name is refused (PackageEntryName.h, or a name
// that opens a file of another name) refuses the whole header, and the next
// address is tried. A file refused once fetched (an executable image without
// a trusted signature, or a name that reaches another file when it is
// written) fails the package: nothing more of it is fetched and no engine is
// made from it, even when the refused file is a companion and the engine
// module was saved before it.
#include "LoadingScreen/Stages/Tavro3DLoader.h"

#include <cstring>
#include <cwchar>

#include "Common/Compression.h"
#include "Common/FileName.h"
#include "Common/GameParams.h"
#include "Common/Log.h"
#include "Common/Md5.h"
#include "Common/OwnFiles.h"
#include "Common/Path.h"
#include "Common/StringFormatter.h"
#include "Common/WebAddress.h"
#include "LoadingScreen/Package/LoaderSettings.h"
#include "LoadingScreen/Package/PackageEntryName.h"
#include "LoadingScreen/Package/TobFileJob.h"
#include "Platform/CodeSignature.h"
#include "Platform/FinalName.h"
#include "Platform/FileSystem.h"
#include "Platform/SignerList.h"
#include "Platform/SystemInfo.h"
#include "Platform/WorkerThread.h"

using namespace Tavro;

namespace
{

// What the screen says while the package or its files fail.
const wchar_t* const _PACKAGE_NOT_FETCHED = L"The engine package cannot be fetched (%ls)";
const wchar_t* const _PACKAGE_NOT_VALID = L"The engine package is not valid";
const wchar_t* const _FILE_NOT_FETCHED = L"An engine file cannot be fetched (%ls)";
const wchar_t* const _FILE_NOT_UNPACKED = L"An engine file could not be unpacked";
const wchar_t* const _FILE_TOO_LARGE = L"An engine file is too large";
const wchar_t* const _FILE_WRONG_DIGEST = L"An engine file did not match its digest";
const wchar_t* const _FILE_NOT_SIGNED = L"An engine file is not signed by the publisher";
const wchar_t* const _FILE_NAME_REFUSED = L"An engine file's name stands for another file";
const wchar_t* const _FILE_NOT_SAVED = L"An engine file could not be saved";

// Files fetched ahead of the one being saved: the one under way and the next.
const _dword _FILES_AHEAD = 2;

// A file's failed try that brought at least this much of the files moved
// them on: the pause does not grow (a server that sends a few bytes and
// resets is still paced).
const _qword _PROGRESS_FLOOR = 64 * 1024;

// How many ranges go when count more are let go after the released ones of
// total: the last range goes with the one before it, so that it may be asked
// for while that one arrives.
_dword WithTheLast(_dword released, _dword count, _dword total)
{
    return released + count + 1 == total ? count + 1 : count;
}

// After this many failed tries of one file in a row its package's header is
// read again: the package may have been published anew.
const _dword _FAILURES_BEFORE_REREAD = 3;

// Jobs side by side hold at most this much memory between them: a file that
// would pass it waits until the jobs before it are done (one job alone may
// hold any file the loader takes).
const _qword _JOB_BYTES = 256u * 1024 * 1024;

bool IsFetchable(const ToaFileEntry& entry)
{
    return entry.mName[0] != 0 && entry.mName[0] != L'@';
}

// The file name of the program the library runs in.
String HostProgramName()
{
    return Path::GetFileName(GetModulePath(), _true, _false);
}

// The path of a file of the data folder (the current folder).
String DataFolderPath(StringPtr name)
{
    return StringFormatter::Format(L"%ls\\%ls", GetCurrentFolder().Get(), name.Get());
}

// "stem-<process>.extension" ("stem-<process>" without an extension), within
// 31 characters: the stem is shortened, the extension kept.
String ProcessFileName(StringPtr name)
{
    String stem = Path::RemoveExtension(name);
    String extension = Path::GetExtension(name);
    String suffix = extension.IsEmpty()
                        ? StringFormatter::Format(L"-%d", (int) GetCurrentProcessId())
                        : StringFormatter::Format(L"-%d.%ls", (int) GetCurrentProcessId(), extension.Get());
    if (stem.Length() + suffix.Length() > 31)
        stem = stem.SubString(0, suffix.Length() < 31 ? 31 - suffix.Length() : 0);
    return stem.ConcatString(suffix);
}

// The low-speed window of transfers, in ms: the shortest wait for a first
// byte.
_dword LowSpeedWindow()
{
    return WebTransfer::GetLimits().mLowSpeedSeconds * 1000;
}

// Whether a fetched file's failure may come from the package having changed
// under it (its bytes do not unpack or check), rather than from this
// computer.
bool IsPackageFault(_dword result)
{
    return result == TobFileJob::_RESULT_TOO_LARGE || result == TobFileJob::_RESULT_NOT_UNPACKED ||
           result == TobFileJob::_RESULT_WRONG_DIGEST;
}

bool PrepareTask(WorkerThread*, uintptr_t, uintptr_t)
{
    PrepareSignatureChecks();
    return _false;
}

} // namespace

void Tavro3DLoader::EnsureMainHandle()
{
    if (mMainHandle != _null)
        return;
    mMainHandle = WebTransfer::CreateHandle(_false);
    // One attempt a download: a failure comes back here, and the next
    // attempt waits for its pause.
    WebTransfer::SetOutcome(mMainHandle, &mOutcome);
    WebTransfer::SetAttemptLimit(mMainHandle, 1);
    WebTransfer::SetEndNotice(mMainHandle, &PostDownloadEnd, mHostWindow);
    WebTransfer::KeepSpareWorker(mMainHandle);
}

UINT Tavro3DLoader::DownloadEndMessage()
{
    static UINT sMessage = RegisterWindowMessageW(L"Tavro3DLoader download end");
    return sMessage;
}

// On the download's worker: the host window passes the message back to the
// loader (see Message), which then looks at the download without waiting
// for its next update.
void Tavro3DLoader::PostDownloadEnd(void* hostWindow)
{
    UINT message = DownloadEndMessage();
    if (hostWindow != _null && message != 0)
        PostMessageW(static_cast<HWND>(hostWindow), message, 0, 0);
}

float Tavro3DLoader::ReadShared(const float& value)
{
    LONG bits = InterlockedCompareExchange(const_cast<volatile LONG*>(reinterpret_cast<const volatile LONG*>(&value)), 0, 0);
    float read;
    std::memcpy(&read, &bits, sizeof(read));
    return read;
}

float Tavro3DLoader::ReadFraction() const
{
    return ReadShared(mFraction);
}

void Tavro3DLoader::StopDownload()
{
    delete mDownload;
    mDownload = _null;
    // A job whose range was still to come waits for it no longer.
    for (_dword i = 0; i < mFetch.mJobCount; i++)
        JobAt(i).mView.Cut();
    LONG zero = 0;
    InterlockedExchange(reinterpret_cast<volatile LONG*>(&mFraction), zero);
    ClearTobRanges();
}

void Tavro3DLoader::ClearTobRanges()
{
    mFetch.mSpareBlock.Clear();
    for (_dword i = 0; i < mFetch.mTobRanges.mRanges.GetLength(); i++)
        mFetch.mTobBuffers[i].Clear();
    mFetch.mTobRanges.mRanges.FreeData();
    mFetch.mTobRanges.mReleased = 0;
    mFetch.mTobTaken = 0;
    mFetch.mTobJobbed = 0;
}

void Tavro3DLoader::StartDownload(MemBuffer* target, _dword begin, _dword end, StringPtr url)
{
    StopDownload();
    mDownload = WebTransfer::StartDownloadToBuffer(url, target, 0, begin, end, mMainHandle, L"", &mFraction);
}

StringPtr Tavro3DLoader::CurrentUrl() const
{
    return mUrlIndex < mUrls.GetLength() ? StringPtr(mUrls[mUrlIndex]) : StringPtr();
}

void Tavro3DLoader::AddCdnAddresses(StringPtr value)
{
    GameParam::SplitList(value, mCdnAddresses);
}

void Tavro3DLoader::SetPackageUrls(StringPtr value)
{
    EnsureMainHandle();
    GameParam::SplitList(value, mUrls);
    if (mUrls.GetLength() != 0)
    {
        String first = mUrls[0];
        mCdnHost = ExtractUrlHost(first);
        if (!mCdnHost.IsEmpty())
        {
            // One "Host" line per handle: a second one would go out beside it.
            if (!mHostHeaderAdded)
            {
                WebTransfer::AddHeader(mMainHandle, StringFormatter::Format(L"Host: %ls", mCdnHost.Get()));
                mHostHeaderAdded = _true;
            }
            for (_dword i = 0; i < mCdnAddresses.GetLength(); i++)
            {
                if (mCdnAddresses[i].IsEmpty())
                    continue;
                String url = first;
                _dword at = StringPtr(url).FindText(mCdnHost);
                if (at == (_dword) -1)
                    continue;
                url.Remove(at, mCdnHost.Length());
                url.Insert(at, mCdnAddresses[i]);
                mUrls.Add(url);
            }
        }
    }
    mUrlIndex = 0;
    ClearFailure();
    CancelTobJob();
    mHeaderDue = _false;
    mRereading = _false;
    mFetch.mFailingIndex = ToaHeader::_FILE_COUNT;
    mFetch.mFileFailures = 0;
    // The bytes kept of a file may be of another package now.
    mFetch.mKeptBlock.Clear();
    mFetch.mKeptIndex = ToaHeader::_FILE_COUNT;
    StartHeaderDownload();
    StartPreparation();
    LogTrace(L"[Loader] Download toa header : %ls", WebAddress::ForLog(CurrentUrl()).Get());
    SetStage(3);
}

void Tavro3DLoader::StartHeaderDownload()
{
    mHeaderStart = sClock();
    WebTransfer::SetFirstByteWait(mMainHandle, FirstByteWait(LowSpeedWindow()));
    StartDownload(&mHeaderBuffer, 0, ToaHeader::_SIZE, CurrentUrl());
}

void Tavro3DLoader::FailHeader(const wchar_t* message, StringPtr text)
{
    // Whatever answered was not the package: a redirect that led there is
    // not taken again.
    WebTransfer::ForgetRedirect(mMainHandle, CurrentUrl());
    mUrlIndex = (mUrlIndex + 1) % mUrls.GetLength();
    LogFailure(message, WebAddress::ForLog(CurrentUrl()).Get());
    NoteFailure(_RETRY_HEADER, text);
}

void Tavro3DLoader::StepToaHeader()
{
    if (mUrls.GetLength() == 0)
        return;
    if (mRetry == _RETRY_HEADER)
    {
        if (!mRereading)
            mProgress = 0.1f * (float) (mUrlIndex + 1) / 10.0f;
        if (RetryDue())
            StartHeaderDownload();
        return;
    }
    String reason;
    if (DownloadGaveUp(reason))
    {
        FailHeader(L"[Loader] Download toa header failed, try backup url: %ls",
                   StringFormatter::Format(_PACKAGE_NOT_FETCHED, reason.Get()));
        return;
    }
    float fraction = ReadFraction();
    if (fraction == 0.0f && WebTransfer::ReadOutcome(mOutcome).mReceived == 0 &&
        sClock() - mHeaderStart > FirstByteWait(mHeaderTimeout))
    {
        // No byte of an answer within the time-out: a failure like any other
        // (a stalled server is asked again after the pause, not at once).
        StopDownload();
        LogFailure(L"[Loader] Download toa header timed out: %ls", WebAddress::ForLog(CurrentUrl()).Get());
        FailHeader(L"[Loader] Download toa header failed, try backup url: %ls",
                   StringFormatter::Format(_PACKAGE_NOT_FETCHED, L"no answer"));
        return;
    }
    if (!mRereading)
        mProgress = fraction != 0.0f ? 0.1f * fraction : 0.1f * (float) (mUrlIndex + 1) / 10.0f;
    if (fraction < 1.0f)
        return;
    // The package's length, as the header's own answer gave it (the total of
    // its Content-Range, or the length of a whole body); 0 when it gave none.
    LONG64 total = WebTransfer::ReadOutcome(mOutcome).mTotal;
    _qword length = total > 0 ? (_qword) total : 0;
    StopDownload();

    if (mHeaderBuffer.GetSize() != ToaHeader::_SIZE)
    {
        FailHeader(L"[Loader] Toa header size not correct, try backup url: %ls", _PACKAGE_NOT_VALID);
        return;
    }
    if (mRereading && TakeRereadHeader())
        return;
    ToaHeader held = mHeader;
    mHeader.Read(mHeaderBuffer);
    _dword cutNames = mHeader.CutEntryNames();
    mHeader.TerminateTexts();
    mTotalSize = (int) mHeader.TotalFileSize();
    if (!CheckHeader(cutNames, length))
    {
        // A header read again that does not pass leaves the one in use.
        if (mRereading)
        {
            mHeader = held;
            mTotalSize = (int) mHeader.TotalFileSize();
        }
        FailHeader(L"[Loader] Toa not correct, try backup url: %ls", _PACKAGE_NOT_VALID);
        return;
    }
    std::memcpy(mHeaderBytes, mHeaderBuffer.GetData(), ToaHeader::_SIZE);
    if (mRereading)
    {
        LogTrace(L"[Loader] The toa header changed, its files are planned anew: %ls",
                 WebAddress::ForLog(CurrentUrl()).Get());
        KeepPlannedBytes(held);
    }
    TakeHeader();
}

// A header that passed its checks: its files are fetched, or the engine
// made.
void Tavro3DLoader::TakeHeader()
{
    ClearFailure();
    mRereading = _false;
    mHeaderDue = _false;
    mFetch.mFailingIndex = ToaHeader::_FILE_COUNT;
    mFetch.mFileFailures = 0;
    // The files of a header read anew are all looked at again, from the
    // first: a package given again after one of its files was refused is
    // refused again, never made into an engine from what is left. Files
    // saved already are current when the new header names them with the
    // same digest.
    mTobIndex = 0;
    mEngine.mModuleName.Assign(L"");
    mFileRefused = _false;
    if (mStage != 4)
        SetStage(4);
    if (mMode < 2)
    {
        if (!DownloadNextTob())
            CreateEngine();
        return;
    }
    mEngine.mModuleName.Assign(OwnFile::Name(OwnFile::_LOCAL_ENGINE));
    CreateEngine();
}

// Reads the header again while the files are fetched (the stage stays 4).
void Tavro3DLoader::StartHeaderReread()
{
    mHeaderDue = _false;
    mRereading = _true;
    LogTrace(L"[Loader] Download toa header again : %ls", WebAddress::ForLog(CurrentUrl()).Get());
    StartHeaderDownload();
}

// The header read again, when it is the one in use: the files go on from
// where they are (their try waited its pause already). False when it
// changed.
bool Tavro3DLoader::TakeRereadHeader()
{
    if (std::memcmp(mHeaderBuffer.GetData(), mHeaderBytes, ToaHeader::_SIZE) != 0)
        return _false;
    mRereading = _false;
    LogTrace(L"[Loader] The toa header is unchanged: %ls", WebAddress::ForLog(CurrentUrl()).Get());
    if (!DownloadNextTob())
        CreateEngine();
    return _true;
}

// The first bytes kept of a failed file stay only when the new header names
// the same file, of the same size and digest.
void Tavro3DLoader::KeepPlannedBytes(const ToaHeader& before)
{
    if (mFetch.mKeptIndex >= ToaHeader::_FILE_COUNT)
        return;
    const ToaFileEntry& was = before.mFiles[mFetch.mKeptIndex];
    const ToaFileEntry& now = mHeader.mFiles[mFetch.mKeptIndex];
    if (std::wcscmp(was.mName, now.mName) == 0 && was.mSize == now.mSize && was.mDigest.Equals(now.mDigest))
        return;
    mFetch.mKeptBlock.Clear();
    mFetch.mKeptIndex = ToaHeader::_FILE_COUNT;
}

bool Tavro3DLoader::CheckHeader(_dword cutNames, _qword length)
{
    if (mHeader.mMagic != ToaHeader::_MAGIC)
    {
        LogFailure(L"[Loader] The magic code in header is not correct: 0x%x", mHeader.mMagic);
        return _false;
    }
    if (mHeader.mVersion == 2 && mHeader.mKey.NotEquals(ComputePackageKey(LoaderSettings::PackageKeyText())))
    {
        LogFailure(L"[Loader] The key in header is not correct: %ls", mHeader.mKey.ToHexString().Get());
        return _false;
    }
    // Names come from the server: only bare names inside the data folder,
    // and only files that nothing but the engine acts on. A name cut at its
    // 32nd character is not the name the package meant, and a name that
    // opens a file of another name (a short name of a long one) would
    // replace that file. The engine module (the first fetchable entry) may
    // also have the name under which the data folder keeps it. One refused
    // entry refuses the whole header: the next address is tried.
    if (mHeader.mDataName[0] != 0 && !FileName::IsBare(mHeader.mDataName))
    {
        LogFailure(L"[Loader] The data name in header is not accepted: %ls", mHeader.mDataName);
        return _false;
    }
    String programs = ProgramNames();
    bool moduleSeen = _false;
    for (_dword i = 0; i < ToaHeader::_FILE_COUNT; i++)
    {
        const ToaFileEntry& entry = mHeader.mFiles[i];
        bool cut = (cutNames >> i & 1) != 0;
        if (!IsFetchable(entry) && !cut)
            continue;
        bool accepted = moduleSeen ? IsAcceptedEntryName(entry.mName, programs)
                                   : IsAcceptedModuleName(entry.mName, programs);
        moduleSeen = _true;
        // A range's end of _OPEN reads as "to the end of the package": an
        // entry must end before it.
        if (cut || !accepted || entry.mSize == 0 ||
            (_qword) entry.mOffset + entry.mSize >= WebTransfer::_OPEN ||
            ReachesOtherFile(DataFolderPath(entry.mName)))
        {
            LogFailure(L"[Loader] The TOB entry in header is not accepted: %ls", entry.mName);
            return _false;
        }
    }
    if (!CheckEntrySizes())
        return _false;
    _qword expected = mHeader.ExpectedPackageLength();
    if (length != 0 && length != expected)
    {
        LogFailure(L"[Loader] The toa size returned is not correct: %d, %d expected", (int) length, (int) expected);
        return _false;
    }
    return _true;
}

String Tavro3DLoader::ProgramNames() const
{
    return StringFormatter::Format(L"%ls|%ls", HostProgramName().Get(), mProgramNames.Get());
}

bool Tavro3DLoader::CheckEntrySizes()
{
    for (const ToaFileEntry& entry : mHeader.mFiles)
    {
        if (IsFetchable(entry) && entry.mSize > sLargestFile)
        {
            LogFailure(L"[Loader] The TOB entry in header is too large: %ls (%u bytes)", entry.mName, entry.mSize);
            return _false;
        }
    }
    return _true;
}

// Whether the entry must be fetched: not when it names nothing or its local
// copy is current. A stale local copy is deleted; one in use is fetched under
// a name of this process.
bool Tavro3DLoader::PlanTobFile(_dword index)
{
    ToaFileEntry& entry = mHeader.mFiles[index];
    if (!IsFetchable(entry))
        return _false;
    if (mEngine.mModuleName.IsEmpty())
        mEngine.mModuleName.Assign(entry.mName);
    // A file that does not exist is never current (its digest reads as zero).
    // An executable image is current only while it passes the signature check.
    HeldFile current;
    if (FileExists(entry.mName) && ComputeFileMd5(entry.mName).Equals(entry.mDigest) &&
        KeepExecutableImage(entry.mName, current))
        return _false;
    current.Release();

    DeleteFileForced(entry.mName);
    if (FileExists(entry.mName))
    {
        // In use (the engine of another game window): fetch it under a
        // name of this process.
        bool isModule = StringPtr(mEngine.mModuleName).Equals(entry.mName);
        String renamed = ProcessFileName(entry.mName);
        if (renamed.Length() > 31 || !IsAcceptedEntryName(renamed, ProgramNames()) ||
            ReachesOtherFile(DataFolderPath(renamed)))
        {
            // Its save fails while the file is in use, and is tried again.
            LogFailure(L"[Loader] No name of this process for TOB(%d): %ls", (int) index, entry.mName);
        }
        else
        {
            CopyWideText(entry.mName, renamed.Get(), renamed.Length());
        }
        if (isModule && StringPtr(renamed).Equals(entry.mName))
        {
            mEngine.mModuleName.Assign(entry.mName);
            mEngine.mDeleteAtExit = StringFormatter::Format(L"%ls\\%ls", GetCurrentFolder().Get(), entry.mName);
        }
    }
    return _true;
}

bool Tavro3DLoader::DownloadNextTob()
{
    // Every file still to fetch is known before the first is asked for, so
    // that each range follows the one before without waiting for an update.
    StopDownload();
    for (_dword index = mTobIndex; index < ToaHeader::_FILE_COUNT; index++)
    {
        if (!PlanTobFile(index))
            continue;
        _dword at = mFetch.mTobRanges.mRanges.GetLength();
        const ToaFileEntry& entry = mHeader.mFiles[index];
        WebRange range = {entry.mOffset, entry.mOffset + entry.mSize, &mFetch.mTobBuffers[at], &mFetch.mTobFractions[at], _null, 0};
        mFetch.mTobRanges.mRanges.Add(range);
        mFetch.mTobEntries[at] = index;
    }
    if (mFetch.mTobRanges.mRanges.GetLength() == 0)
    {
        mTobIndex = ToaHeader::_FILE_COUNT;
        return _false;
    }
    mTobIndex = mFetch.mTobEntries[0];
    mFetch.mTobRanges.mUrl.Assign(CurrentUrl());
    mFetch.mTobRanges.mReleased = 0;
    WebTransfer::SetFirstByteWait(mMainHandle, FirstByteWait(LowSpeedWindow()));
    mDownload = WebTransfer::StartRanges(&mFetch.mTobRanges, mMainHandle);
    // The first ranges get their jobs and go; the jobs' threads are made
    // while the first range arrives.
    _dword ahead = WithTheLast(0, _FILES_AHEAD, mFetch.mTobRanges.mRanges.GetLength());
    _dword attached = 0;
    while (attached < ahead && AttachTobJob(attached, _false))
        attached++;
    ResumeKeptRange();
    WebTransfer::Release(&mFetch.mTobRanges, mDownload, ahead);
    for (_dword i = 0; i < attached; i++)
    {
        JobAt(i).MakeThread();
        JobAt(i).StartFromView();
    }
    // The other jobs' threads are made while the first range arrives (made
    // while the header arrives, they would slow it).
    MakeJobThreads();
    LogTrace(L"[Loader] Download TOB(%d) from url: %ls", (int) mTobIndex, WebAddress::ForLog(CurrentUrl()).Get());
    return _true;
}

void Tavro3DLoader::StepTobFiles(_dword)
{
    // The files being saved come first, in their order: an outcome decides
    // whether the files after it go on.
    if (!ApplyTobJobs())
        return;
    // The header read again, while the files wait for it.
    if (mRereading)
    {
        StepToaHeader();
        return;
    }
    // A file that failed is fetched again after its pause (its package's
    // header read again first when it may have changed).
    if (mRetry == _RETRY_FILE)
    {
        if (!RetryDue())
            return;
        if (mHeaderDue)
            StartHeaderReread();
        else if (!DownloadNextTob())
            CreateEngine();
        return;
    }
    // Every file that is in goes to a free job, even when one after it
    // failed already: that failure is the next file's. A file of the same
    // name as one being saved waits for that save. A file with its job
    // already is let go.
    float fraction = ShowTobProgress();
    bool tookLast = _false;
    while (mTobIndex < ToaHeader::_FILE_COUNT && fraction >= 1.0f && mDownload != _null)
    {
        if (!CanTakeTobFile())
            return;
        FinishTobFile();
        tookLast = mTobIndex >= ToaHeader::_FILE_COUNT;
        fraction = ShowTobProgress();
    }
    // The last file may have been saved as it came, before it was taken;
    // the outcomes of the files just taken follow their takes.
    if ((tookLast && EndTobFiles()) || !ApplyTobJobs())
        return;
    // A failed download is taken once the files before it are saved.
    if (mFetch.mJobCount != 0)
        return;
    String reason;
    if (DownloadGaveUp(reason))
        FailTobRange(mTobIndex, reason);
}

// Takes the outcomes that are in, in the files' order; false when the files
// stop here. A file's outcome follows its take (a job on its view may end
// before its range is taken), unless its range gave up, which is never
// taken.
bool Tavro3DLoader::ApplyTobJobs()
{
    while (mFetch.mJobCount != 0 && mFetch.mJobs[mFetch.mJobFirst].IsDone() &&
           (mFetch.mJobs[mFetch.mJobFirst].mIndex < mTobIndex || mFetch.mJobs[mFetch.mJobFirst].mResult == TobFileJob::_RESULT_NOT_FETCHED))
    {
        if (!ApplyTobJob() || mStage != 4)
            return _false;
    }
    return _true;
}

// Makes the engine once nothing is left to fetch and every file is saved;
// true when it did.
bool Tavro3DLoader::EndTobFiles()
{
    if (mTobIndex < ToaHeader::_FILE_COUNT || mFetch.mJobCount != 0)
        return _false;
    StopTobJobs(_true);
    CreateEngine();
    return _true;
}

// Whether a job may take the file that is in: a free job, no job saving a
// file of its name, and the jobs' memory within bounds (one job alone may
// hold any file).
bool Tavro3DLoader::CanTakeTobFile() const
{
    if (mFetch.mJobCount == 0 || mFetch.mTobTaken < mFetch.mTobJobbed)
        return _true;
    return mFetch.mJobCount < mFetch.mJobSlots && !IsBeingSaved(mHeader.mFiles[mTobIndex].mName) &&
           JobBytes() + FetchedBytes(mFetch.mTobBuffers[mFetch.mTobTaken]) <= _JOB_BYTES;
}

float Tavro3DLoader::ShowTobProgress()
{
    // Past the last entry (the engine could not be made) nothing downloads.
    bool downloading = mTobIndex < ToaHeader::_FILE_COUNT && mFetch.mTobTaken < mFetch.mTobRanges.mRanges.GetLength();
    float fraction = downloading ? ReadShared(mFetch.mTobFractions[mFetch.mTobTaken]) : 0.0f;
    _qword finished = 0;
    for (_dword i = 0; i < mTobIndex && i < ToaHeader::_FILE_COUNT; i++)
        finished += mHeader.mFiles[i].mSize;
    _qword total = mHeader.TotalFileSize();
    double current = downloading ? (double) mHeader.mFiles[mTobIndex].mSize * fraction : 0.0;
    mProgress = total != 0 ? 0.1f + 0.3f * (float) (((double) finished + current) / (double) total) : 0.1f;
    mResourceCount = 1;
    mFinishedCount = 0;
    return fraction;
}

void Tavro3DLoader::FinishTobFile()
{
    // The fetched file is decompressed, verified and saved by a job while
    // the next ones download (a file with a job of its own already has it
    // taken as it came); the index goes back to it unless it is saved.
    TobFileJob* job = _null;
    if (mFetch.mTobTaken >= mFetch.mTobJobbed)
    {
        job = &JobAt(mFetch.mJobCount);
        mFetch.mJobCount++;
        mFetch.mTobJobbed++;
        job->mPacked.MoveFrom(mFetch.mTobBuffers[mFetch.mTobTaken]);
        SetUpTobJob(*job, mTobIndex);
    }
    mFetch.mTobTaken++;
    if (mFetch.mTobTaken < mFetch.mTobRanges.mRanges.GetLength())
    {
        mTobIndex = mFetch.mTobEntries[mFetch.mTobTaken];
        ReleaseTobRange();
        LogTrace(L"[Loader] Download TOB(%d) from url: %ls", (int) mTobIndex,
                 WebAddress::ForLog(CurrentUrl()).Get());
    }
    else
    {
        // The files after the last one fetched were current when planned.
        StopDownload();
        mTobIndex = ToaHeader::_FILE_COUNT;
    }
    if (job != _null)
        job->Start();
}

void Tavro3DLoader::SetUpTobJob(TobFileJob& job, _dword index)
{
    const ToaFileEntry& entry = mHeader.mFiles[index];
    job.mIndex = index;
    job.mName.Assign(entry.mName);
    job.mPath = DataFolderPath(entry.mName);
    job.mDigest = entry.mDigest;
    job.mLargest = sLargestFile;
    job.mSignerRoles = SignerRolesOf(StringPtr(entry.mName));
}

// Gives the range at its place, about to be let go, a job that takes its
// bytes as they come: only when every range before it has its job (their
// outcomes are taken in order), a job is free, no job saves a file of its
// name, and the jobs' memory stays within bounds. False when the range is
// fetched into its own block and taken once it is in. Unless asked to start
// it, the caller starts the job before it waits for anything.
bool Tavro3DLoader::AttachTobJob(_dword at, bool start)
{
    if (at != mFetch.mTobJobbed || at >= mFetch.mTobRanges.mRanges.GetLength() || mFetch.mJobCount >= EngineFileFetch::_JOB_RING)
        return _false;
    const ToaFileEntry& entry = mHeader.mFiles[mFetch.mTobEntries[at]];
    if (mFetch.mJobCount != 0 && (IsBeingSaved(entry.mName) || JobBytes() + entry.mSize > _JOB_BYTES))
        return _false;
    TobFileJob& job = JobAt(mFetch.mJobCount);
    if (start && !job.MakeThread())
        return _false;
    // A free job's block that served an earlier file is in use already:
    // the range goes into its pages rather than fresh ones.
    for (_dword i = mFetch.mJobCount + 1; i < EngineFileFetch::_JOB_RING && job.mView.GetCapacity() < entry.mSize; i++)
    {
        if (JobAt(i).mView.GetCapacity() >= entry.mSize)
            job.mView.TradeBlocks(JobAt(i).mView);
    }
    if (!job.mView.Prepare(entry.mSize))
        return _false;
    SetUpTobJob(job, mFetch.mTobEntries[at]);
    // The view goes to the range before the job waits on it; a range that
    // began meanwhile keeps its own block.
    if (!WebTransfer::AttachView(mFetch.mTobRanges.mRanges[at], &job.mView))
        return _false;
    if (start)
        job.StartFromView();
    mFetch.mJobCount++;
    mFetch.mTobJobbed++;
    return _true;
}

// The first signature check of the process (of a fetched executable, or of
// the local one when it is current) would wait for what the system does at
// the first one; a thread of its own does that while the header arrives, for
// the first loader of the process only (later checks do not wait for it).
void Tavro3DLoader::StartPreparation()
{
    static volatile LONG sStarted = 0;
    if (InterlockedExchange(&sStarted, 1) == 0)
        mPreparation = WorkerThread::RunTaskOnNewThread(&PrepareTask, 0);
}

// Gives every job its thread ahead of its first file.
void Tavro3DLoader::MakeJobThreads()
{
    for (_dword i = 0; i < mFetch.mJobSlots; i++)
        mFetch.mJobs[i].MakeThread();
}

// Lets the worker fetch one range more (two when the one after it is the
// last); the block of a file already saved goes with it, so that the
// download writes into pages in use rather than fresh ones.
void Tavro3DLoader::ReleaseTobRange()
{
    // A range let go without a job gets one while its fetch has not begun,
    // so that the ranges after it can have theirs.
    if (mFetch.mTobJobbed < (_dword) mFetch.mTobRanges.mReleased)
        AttachTobJob(mFetch.mTobJobbed);
    _dword next = (_dword) mFetch.mTobRanges.mReleased;
    _dword total = mFetch.mTobRanges.mRanges.GetLength();
    _dword count = WithTheLast(next, 1, total);
    if (next < total && !AttachTobJob(next) && mFetch.mTobBuffers[next].GetSize() == 0)
        mFetch.mTobBuffers[next].MoveFrom(mFetch.mSpareBlock);
    if (count > 1)
        AttachTobJob(next + 1);
    mFetch.mSpareBlock.Clear();
    WebTransfer::Release(&mFetch.mTobRanges, mDownload, count);
}

// The memory a job holds for a fetched block: the block and what it unpacks
// into.
_qword Tavro3DLoader::FetchedBytes(const MemBuffer& fetched)
{
    return (_qword) fetched.GetSize() + Compression::StatedSize(fetched.GetData(), fetched.GetSize());
}

_qword Tavro3DLoader::JobBytes() const
{
    _qword bytes = 0;
    for (_dword i = 0; i < mFetch.mJobCount; i++)
        bytes += JobAt(i).HeldBytes();
    return bytes;
}

bool Tavro3DLoader::IsBeingSaved(StringPtr name) const
{
    for (_dword i = 0; i < mFetch.mJobCount; i++)
    {
        if (StringPtr(JobAt(i).mName).EqualsNoCase(name))
            return _true;
    }
    return _false;
}

// Takes the oldest job's outcome; false when the files stop here (a failure
// or a refused executable).
bool Tavro3DLoader::ApplyTobJob()
{
    TobFileJob& job = mFetch.mJobs[mFetch.mJobFirst];
    if (job.mResult == TobFileJob::_RESULT_NOT_FETCHED)
    {
        String reason;
        if (!DownloadGaveUp(reason))
            reason.Assign(L"cut off");
        FailTobRange(job.mIndex, reason);
        return _false;
    }
    _dword finished = job.mIndex;
    _dword result = job.mResult;
    String failure;
    bool saved = TakeTobResult(job, failure);
    mFetch.mSpareBlock.MoveFrom(job.mPacked);
    job.Finish();
    mFetch.mJobFirst = (mFetch.mJobFirst + 1) % EngineFileFetch::_JOB_RING;
    mFetch.mJobCount--;
    if (saved)
    {
        ClearFailure();
        mFetch.mFailingIndex = ToaHeader::_FILE_COUNT;
        mFetch.mFileFailures = 0;
        EndTobFiles();
        return _true;
    }
    // The files after it are looked at again when fetched: a saved copy is
    // taken only if it is current. Nothing more of a package with a refused
    // file is fetched, and no engine is made from it, even when the refused
    // file is a companion and the engine module itself was saved.
    StopTobJobs(mFileRefused);
    if (mFileRefused)
    {
        SetFailure(StringPtr(failure));
        StopDownload();
        mTobIndex = ToaHeader::_FILE_COUNT;
        return _false;
    }

    // The same file again, after the pause; a redirect that served the
    // wrong bytes is not taken again.
    StopDownload();
    mTobIndex = finished;
    WebTransfer::ForgetRedirect(mMainHandle, CurrentUrl());
    // Bytes that do not unpack or check may be of a package published anew:
    // its header is read before the next try.
    if (IsPackageFault(result))
        mHeaderDue = _true;
    else
        CountFileFailure(finished);
    NoteFailure(_RETRY_FILE, failure);
    return _false;
}

// The file's range gave up once the files before it were saved: the
// download's failure; the file is fetched again after the pause.
void Tavro3DLoader::FailTobRange(_dword index, const String& reason)
{
    KeepFailedRange(index);
    StopTobJobs();
    StopDownload();
    mTobIndex = index;
    LogFailure(L"[Loader] Download TOB(%d) failed: %ls", (int) index, reason.Get());
    // A try that moved the files on (its answers brought their bytes and
    // were then cut) is not a failure for the pause.
    WebTransferOutcome outcome = WebTransfer::ReadOutcome(mOutcome);
    bool cut = outcome.mError == _WEB_CUT_SHORT || outcome.mError == _WEB_TOO_SLOW || outcome.mError == _WEB_BROKEN;
    if (cut && (_qword) outcome.mReceived >= _PROGRESS_FLOOR)
    {
        LogTrace(L"[Loader] Download TOB(%d) brought %u bytes before it failed", (int) index,
                 (unsigned) outcome.mReceived);
        mFailuresInRow = 0;
        mFetch.mFailingIndex = ToaHeader::_FILE_COUNT;
        mFetch.mFileFailures = 0;
    }
    else
    {
        CountFileFailure(index);
    }
    NoteFailure(_RETRY_FILE, StringFormatter::Format(_FILE_NOT_FETCHED, reason.Get()));
}

// Counts a failed try of the file; after a few in a row its package's header
// is read again before the next.
void Tavro3DLoader::CountFileFailure(_dword index)
{
    mFetch.mFileFailures = index == mFetch.mFailingIndex ? mFetch.mFileFailures + 1 : 1;
    mFetch.mFailingIndex = index;
    if (mFetch.mFileFailures < _FAILURES_BEFORE_REREAD)
        return;
    mFetch.mFileFailures = 0;
    mHeaderDue = _true;
}

// Keeps the bytes that the failed file's range brought (in its job's view,
// or in its own block), so that the file's next try asks only for the rest.
void Tavro3DLoader::KeepFailedRange(_dword index)
{
    mFetch.mKeptBlock.Clear();
    mFetch.mKeptIndex = ToaHeader::_FILE_COUNT;
    const _byte* bytes = _null;
    _dword count = 0;
    for (_dword i = 0; i < mFetch.mJobCount && count == 0; i++)
    {
        TobFileJob& job = JobAt(i);
        if (job.mIndex != index || job.mResult != TobFileJob::_RESULT_NOT_FETCHED)
            continue;
        WebRangeView::State state;
        _dword generation = 0;
        count = job.mView.Peek(state, generation);
        bytes = job.mView.GetBytes();
    }
    for (_dword at = 0; at < mFetch.mTobRanges.mRanges.GetLength() && count == 0; at++)
    {
        if (mFetch.mTobEntries[at] != index)
            continue;
        count = mFetch.mTobBuffers[at].GetSize();
        bytes = static_cast<const _byte*>(mFetch.mTobBuffers[at].GetData());
    }
    if (bytes == _null || count == 0 || count >= mHeader.mFiles[index].mSize || !mFetch.mKeptBlock.Append(bytes, count))
        return;
    mFetch.mKeptIndex = index;
}

// The first range resumes after the bytes that its file's last try brought:
// they go into its job's view, or become its block.
void Tavro3DLoader::ResumeKeptRange()
{
    _dword kept = mFetch.mKeptBlock.GetSize();
    if (mFetch.mKeptIndex == mFetch.mTobEntries[0] && kept != 0)
    {
        bool placed = _true;
        if (mFetch.mTobJobbed != 0)
            placed = JobAt(0).mView.Write(0, mFetch.mKeptBlock.GetData(), kept);
        else
            mFetch.mTobBuffers[0].MoveFrom(mFetch.mKeptBlock);
        if (placed)
        {
            mFetch.mTobRanges.mRanges[0].mKept = kept;
            LogTrace(L"[Loader] Download TOB(%d) resumes after %u bytes", (int) mFetch.mKeptIndex, kept);
        }
    }
    mFetch.mKeptBlock.Clear();
    mFetch.mKeptIndex = ToaHeader::_FILE_COUNT;
}

// The job that is count places after the oldest one in the ring.
TobFileJob& Tavro3DLoader::JobAt(_dword count)
{
    return mFetch.mJobs[(mFetch.mJobFirst + count) % EngineFileFetch::_JOB_RING];
}

const TobFileJob& Tavro3DLoader::JobAt(_dword count) const
{
    return mFetch.mJobs[(mFetch.mJobFirst + count) % EngineFileFetch::_JOB_RING];
}

// Stops every job (a file being written is written whole) and forgets them;
// their output blocks go too when no more files follow.
void Tavro3DLoader::StopTobJobs(bool releaseOutputs)
{
    for (TobFileJob& job : mFetch.mJobs)
    {
        job.Stop();
        if (releaseOutputs)
            job.ReleaseOutput();
    }
    mFetch.mJobFirst = 0;
    mFetch.mJobCount = 0;
}

void Tavro3DLoader::CancelTobJob()
{
    if (mFetch.mJobCount == 0)
        return;
    // The files are looked at again when the files are next fetched: a saved
    // copy is taken only if it is current (and, for an executable image,
    // signed).
    _dword index = mFetch.mJobs[mFetch.mJobFirst].mIndex;
    StopTobJobs();
    if (index < mTobIndex)
        mTobIndex = index;
}

bool Tavro3DLoader::TakeTobResult(TobFileJob& job, String& failure)
{
    int index = (int) job.mIndex;
    const ToaFileEntry& entry = mHeader.mFiles[job.mIndex];
    switch (job.mResult)
    {
    case TobFileJob::_RESULT_SAVED:
        break;
    case TobFileJob::_RESULT_TOO_LARGE:
        // Decompression is bounded by what the block declares: a block that
        // declares more than any engine file may hold is not inflated.
        LogFailure(L"[Loader] TOB(%d) too large: %u bytes declared", index, job.mDeclared);
        failure.Assign(_FILE_TOO_LARGE);
        return _false;
    case TobFileJob::_RESULT_WRONG_DIGEST:
        LogFailure(L"[Loader] TOB(%d) checksum not correct: %ls, %ls expected", index,
                   job.mFound.ToHexString().Get(), entry.mDigest.ToHexString().Get());
        failure.Assign(_FILE_WRONG_DIGEST);
        return _false;
    case TobFileJob::_RESULT_NOT_SIGNED:
        LogFailure(L"[Loader] TOB file is an executable image without the publisher's signature, deleted: %ls",
                   job.mPath.Get());
        mFileRefused = _true;
        failure.Assign(_FILE_NOT_SIGNED);
        return _false;
    case TobFileJob::_RESULT_NAME_REFUSED:
        LogFailure(L"[Loader] TOB file name reaches a file of another name, refused: %ls", job.mPath.Get());
        mFileRefused = _true;
        failure.Assign(_FILE_NAME_REFUSED);
        return _false;
    case TobFileJob::_RESULT_NOT_SAVED:
    case TobFileJob::_RESULT_CANCELLED:
        LogFailure(L"[Loader] Create TOB(%d) file failed: %ls", index, job.mName.Get());
        failure.Assign(_FILE_NOT_SAVED);
        return _false;
    default:
        LogFailure(L"[Loader] Decompress TOB(%d) failed", index);
        failure.Assign(_FILE_NOT_UNPACKED);
        return _false;
    }
    return _true;
}

_dword Tavro3DLoader::SignerRolesOf(StringPtr name) const
{
    if (StringPtr(mEngine.mModuleName).EqualsNoCase(name))
        return _SIGNS_PUBLISHER_CODE;
    return _SIGNS_PUBLISHER_CODE | _SIGNS_COMPANION;
}

bool Tavro3DLoader::KeepExecutableImage(StringPtr name, HeldFile& held)
{
    String path = DataFolderPath(name);
    if (!held.Hold(path))
        return _false;
    if (!held.IsExecutableImage() || IsEngineFileTrusted(path, SignerRolesOf(name)))
        return _true;
    held.Release();
    DeleteFileForced(path);
    LogFailure(L"[Loader] TOB file is an executable image without the publisher's signature, deleted: %ls",
               path.Get());
    return _false;
}
