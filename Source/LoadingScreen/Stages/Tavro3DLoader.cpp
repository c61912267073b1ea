// The loader object: construction, destruction, settings and the per-frame
// step.
#include "LoadingScreen/Stages/Tavro3DLoader.h"

#include <mutex>

#include "Common/GameParams.h"
#include "Common/Hash128.h"
#include "Common/Kernel.h"
#include "Common/Log.h"
#include "Common/StringFormatter.h"
#include "Platform/FileSystem.h"
#include "Platform/LogFile.h"
#include "Platform/Net/WebTransferStatus.h"
#include "Platform/SystemInfo.h"
#include "Platform/WorkerThread.h"

using namespace Tavro;

namespace
{

_dword TickClock()
{
    return GetTickCount();
}

_dword ParseMilliseconds(StringPtr value)
{
    int number = 0;
    ParseDecimal32(value, number);
    return (_dword) number;
}

} // namespace

Tavro3DLoader::ClockFunction Tavro3DLoader::sClock = &TickClock;
_dword Tavro3DLoader::sLargestFile = 512u * 1024 * 1024;

Tavro3DLoader::Tavro3DLoader(int mode, HWND hostWindow)
    : mHostWindow(hostWindow), mMode(mode), mMainHandle(_null), mStage(0), mDelay(0),
      mProgress(0.0f), mSpeed(0.0f), mResourceCount(0), mFinishedCount(0), mTotalSize(0), mFinishedSize(0),
      mTobIndex(0), mDownload(_null), mPreparation(_null), mFraction(0.0f),
      mHeaderTimeout(5000), mHeaderStart(0), mUrlIndex(0), mOutcome(), mRetry(_RETRY_NONE), mRetryAt(0),
      mRetryHostSuccesses(0), mRetryAsked(false),
      mFailuresInRow(0), mRetryPause(0), mHostHeaderAdded(_false), mFileRefused(_false),
      mHeaderBytes(), mHeaderDue(_false), mRereading(_false), mStepping(_false)
{
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    _dword half = system.dwNumberOfProcessors / 2;
    mFetch.mJobSlots = half < 2 ? 2 : half > EngineFileFetch::_JOB_SLOTS ? EngineFileFetch::_JOB_SLOTS : half;
    // The handle's first worker starts now, while the host sets the loader
    // up: the first request goes out as soon as its address is known.
    EnsureMainHandle();
    // The run identifier's time is the creation's; its hardware address is
    // looked up on a worker (see TakeRunIdentifier).
    mReports.mMacLookup.Start();
    DateTime now = DateTime::Now();
    mReports.mRunTime = StringFormatter::Format(L"_%d%02d%02d%02d%02d%02d", (int) now.mYear, (int) now.mMonth,
                                       (int) now.mDay, (int) now.mHour, (int) now.mMinute, (int) now.mSecond);
    mReports.mBuildDate = MakeBuildDateText();
    SetUpLogging();
    // The current folder is the game's data folder.
    _dword swept = SweepStaleTemporaryFiles(GetCurrentFolder(), _STALE_TEMPORARY_AGE);
    if (swept != 0)
        LogTrace(L"[Loader] Stale temporary files deleted : %u", swept);
}

Tavro3DLoader::~Tavro3DLoader()
{
    // A file being written is written whole; one not yet written is left.
    StopTobJobs();
    StopDownload();
    delete mPreparation;
    mPreparation = _null;
    WebTransfer::DestroyHandle(mMainHandle);
    mMainHandle = _null;
    WebTransfer::DestroyHandle(mReports.mTickHandle);
    mReports.mTickHandle = _null;
    if (mEngine.mTable.IsLoaded())
    {
        mEngine.mTable.mDelete(mHostWindow);
        mEngine.mTable.Unload();
    }
    if (!mEngine.mDeleteAtExit.IsEmpty())
        DeleteFileForced(mEngine.mDeleteAtExit);
}

void Tavro3DLoader::SetUpLogging()
{
    // Loaders of several threads may be made at once.
    static std::mutex sLock;
    static bool sDone = _false;
    std::lock_guard<std::mutex> guard(sLock);
    TraceOutputRecord* record = TraceOutputRecord::Get();
    // Outputs set before (by the first loader or by the host of the tests)
    // stay for the life of the process.
    if (sDone || record->mTraceSink.mWrite != _null)
        return;
    sDone = _true;
    if (IsDebuggerAttached())
        return;
    wchar_t debug[1024] = {};
    GetEnvironmentVariableW(L"[TAVRO-DEBUG]", debug, 1024);
    if (StringPtr(debug).Equals(L"YES"))
    {
        record->mTraceSink.mWrite = &ConsoleTraceSink;
        record->mTraceSink.mContext = _null;
        record->mErrorSink = record->mTraceSink;
        return;
    }
    OpenLogFiles(L"loader", L"", L"");
}

String Tavro3DLoader::MakeBuildDateText()
{
    // __DATE__ is "Mmm dd yyyy" (day padded with a blank), __TIME__ "hh:mm:ss";
    // the time-stamp form puts the weekday first and the year last.
    static const char* const sMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
    static const wchar_t* const sDays[] = {L"Sun", L"Mon", L"Tue", L"Wed", L"Thu", L"Fri", L"Sat"};
    const char* date = __DATE__;
    int month = 0;
    for (int i = 0; i < 12; i++)
        if (date[0] == sMonths[i * 3] && date[1] == sMonths[i * 3 + 1] && date[2] == sMonths[i * 3 + 2])
            month = i + 1;
    int day = (date[4] == ' ' ? 0 : date[4] - '0') * 10 + (date[5] - '0');
    int year = (date[7] - '0') * 1000 + (date[8] - '0') * 100 + (date[9] - '0') * 10 + (date[10] - '0');
    // Day of the week (Sakamoto's method).
    static const int sOffsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    int y = month < 3 ? year - 1 : year;
    int weekday = (y + y / 4 - y / 100 + y / 400 + sOffsets[(month + 11) % 12] + day) % 7;
    String text = StringFormatter::Format(L"%ls %.3hs %2d %hs %d", sDays[weekday], date, day, __TIME__, year);
    text.ReplaceChar(L' ', L'_');
    return text;
}

bool Tavro3DLoader::Message(const LoaderMessageRecord& record)
{
    if (record.mMessage == DownloadEndMessage() && record.mMessage != 0)
    {
        // The server data, the header or the oldest file not yet in is in
        // (or gave up): the stage goes on now rather than at the next
        // update, so that the next file is asked for at once.
        // Not inside a step: an engine's creation may serve the queue.
        if ((mStage == 1 || mStage == 3 || mStage == 4) && !mEngine.mDue && !mStepping)
        {
            mStepping = _true;
            StepStage(0);
            mStepping = _false;
        }
        return _true;
    }
    if (mStage != 6 || mEngine.mTable.mMessage == _null)
        return _false;
    return mEngine.mTable.mMessage(mHostWindow, record.mMessage, record.mWParam, record.mLParam) != 0;
}

void Tavro3DLoader::Render()
{
    if (mStage == 6 && mEngine.mTable.mRender != _null)
        mEngine.mTable.mRender(mHostWindow);
}

void Tavro3DLoader::Setup(StringPtr key, StringPtr value)
{
    typedef void (Tavro3DLoader::*Handler)(StringPtr value);
    struct Entry
    {
        const wchar_t* mKey;
        Handler        mHandler;
    };
    static const Entry sEntries[] = {
        {GameParam::_TOAURL, &Tavro3DLoader::SetPackageUrls},
        {GameParam::_TOAPARAM, &Tavro3DLoader::AddEngineParameters},
        {GameParam::_COMMONTOAPARAM, &Tavro3DLoader::AddEngineParameters},
        {GameParam::_SERVERDATAURL, &Tavro3DLoader::StartServerData},
        {GameParam::_SERVERDATA, &Tavro3DLoader::ParseServerData},
        {GameParam::_SELECTEDSERVER, &Tavro3DLoader::ReportSelectedServer},
        {GameParam::_REPORTURL, &Tavro3DLoader::SetReportUrl},
        {GameParam::_APPVERSION, &Tavro3DLoader::SetAppVersion},
        {GameParam::_FLASHVERSION, &Tavro3DLoader::SetFlashVersion},
        {GameParam::_DELAY, &Tavro3DLoader::SetDelay},
        {GameParam::_ERRURL, &Tavro3DLoader::SetErrorUrl},
        {GameParam::_TICKURL, &Tavro3DLoader::SetTickUrl},
        {GameParam::_TICKINTERVAL, &Tavro3DLoader::SetTickInterval},
        {GameParam::_TOATIMEOUT, &Tavro3DLoader::SetHeaderTimeout},
        {GameParam::_CDNIP, &Tavro3DLoader::AddCdnAddresses},
    };
    // Any other key is not the loader's.
    for (const Entry& entry : sEntries)
        if (key.EqualsNoCase(entry.mKey))
        {
            (this->*entry.mHandler)(value);
            return;
        }
}

void Tavro3DLoader::AddEngineParameters(StringPtr value)
{
    mEngine.mParameters.AppendPtr(value);
    mEngine.mParameters.AppendText(L"|");
}

void Tavro3DLoader::ReportSelectedServer(StringPtr value)
{
    if (!mReports.mReportUrl.IsEmpty())
        SendTick(String(mReports.mReportUrl).ConcatString(String(value)));
}

void Tavro3DLoader::SetReportUrl(StringPtr value)
{
    mReports.mReportUrl.Assign(value);
}

void Tavro3DLoader::SetAppVersion(StringPtr value)
{
    mReports.mAppVersion.Assign(value);
}

void Tavro3DLoader::SetFlashVersion(StringPtr value)
{
    mReports.mFlashVersion.Assign(value);
}

void Tavro3DLoader::SetDelay(StringPtr value)
{
    int delay = 0;
    ParseDecimal32(value, delay);
    mDelay = delay;
}

void Tavro3DLoader::SetErrorUrl(StringPtr value)
{
    mReports.mErrorUrl.Assign(value);
}

void Tavro3DLoader::SetTickInterval(StringPtr value)
{
    mReports.mTickInterval = ParseMilliseconds(value);
}

void Tavro3DLoader::SetHeaderTimeout(StringPtr value)
{
    mHeaderTimeout = ParseMilliseconds(value);
}

void Tavro3DLoader::StepStage(_dword elapsed)
{
    switch (mStage)
    {
    case 1:
        StepServerData();
        break;
    case 3:
        StepToaHeader();
        break;
    case 4:
        StepTobFiles(elapsed);
        break;
    case 5:
        StepEngine(elapsed);
        break;
    default:
        break;
    }
}

void Tavro3DLoader::Update(_dword elapsed)
{
    TakeRunIdentifier();
    if (mReports.mTickHandle != _null)
        WebTransfer::Pump(mReports.mTickHandle);

    if (mStage == 6)
    {
        if (mReports.mTickCount != 0)
        {
            if (!mReports.mTickUrl.IsEmpty())
            {
                String rest = StringFormatter::Format(L"&sg=%d%ls&m=0&t=%d&f=1", mStage, ReportSuffix().Get(),
                                                      (int) (mReports.mTickCount / 1000));
                SendTickReport(rest);
            }
            mReports.mTickCount = 0;
            mReports.mLastReport = 0;
        }
        if (mEngine.mTable.mUpdate != _null)
            mEngine.mTable.mUpdate(mHostWindow, elapsed);
        return;
    }

    StepReports(elapsed);
    if (mDelay != -1)
        mDelay = (long long) mDelay > (long long) elapsed ? mDelay - (int) elapsed : 0;

    // An engine that waits for the run identifier is all the stage has
    // left to do.
    mStepping = _true;
    if (mEngine.mDue)
        CreateEngine();
    else
        StepStage(elapsed);
    mStepping = _false;
    if (mStage == 6)
        return;

    if (mMainHandle != _null)
        mSpeed = WebTransfer::GetSpeedKB(mMainHandle);
    else if (mEngine.mTable.mSpeed != _null)
        mEngine.mTable.mSpeed(&mSpeed);
}
