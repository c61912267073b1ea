// Tavro3DLoader: the loading controller of the loading-screen library. A
// stage machine driven by Update: server data (stages 1, 2), the engine-package
// header (3), the engine files (4), the engine module while it prepares (5)
// and the engine shown (6). Every stage change and every tick interval is
// reported to the tick URL. The screen belongs to the derived class and sees
// the loader as its IScreenHost.
#pragma once

#include <windows.h>

#include "Common/Array.h"
#include "Common/RetryPauses.h"
#include "Common/MemBuffer.h"
#include "Common/String.h"
#include "LoadingScreen/Package/TobFileJob.h"
#include "LoadingScreen/Package/ToaHeader.h"
#include "LoadingScreen/Screens/ScreenHost.h"
#include "LoadingScreen/Stages/EngineFileFetch.h"
#include "LoadingScreen/Stages/EngineStart.h"
#include "LoadingScreen/Stages/ReportState.h"
#include "Platform/Net/WebTransfer.h"

namespace Tavro
{
class WorkerThread;
}

// A window message as the host passes it on.
struct LoaderMessageRecord
{
    UINT   mMessage;
    WPARAM mWParam;
    LPARAM mLParam;
};

class Tavro3DLoader : public IScreenHost
{
public:
    // The source of "now" in milliseconds for the header time-out and the
    // pauses between failed attempts; tests replace it.
    typedef Tavro::_dword (*ClockFunction)();
    static ClockFunction sClock;

    // The largest engine file, compressed or not, that is taken (a header
    // entry or a compressed block declaring more is refused).
    static Tavro::_dword sLargestFile;

    Tavro3DLoader(int mode, HWND hostWindow);
    virtual ~Tavro3DLoader();

    Tavro3DLoader(const Tavro3DLoader&) = delete;
    Tavro3DLoader& operator=(const Tavro3DLoader&) = delete;

    virtual bool Message(const LoaderMessageRecord& record);
    virtual void Update(Tavro::_dword elapsed);
    virtual void Render();
    virtual void Setup(Tavro::StringPtr key, Tavro::StringPtr value);
    virtual void ReleaseScreen() = 0;

    float GetProgress() const override { return mProgress; }
    float GetSpeed() const override { return mSpeed; }
    int GetStage() const { return mStage; }
    HWND GetHostWindow() const override { return mHostWindow; }
    // "<MAC>_yyyymmddhhmmss" of the loader's creation. The adapter look-up
    // runs on a worker from construction on: empty until an update has
    // taken it. Reports made before then are held, in order, and go out
    // with it; an engine ready before then is made once it is in.
    Tavro::StringPtr GetRunIdentifier() const { return mReports.mRunIdentifier; }
    bool HasRunIdentifier() const { return !mReports.mRunIdentifier.IsEmpty(); }
    Tavro::StringPtr GetBuildDateText() const { return mReports.mBuildDate; }
    Tavro::StringPtr GetTickUrl() const { return mReports.mTickUrl; }
    Tavro::StringPtr GetErrorUrl() const { return mReports.mErrorUrl; }
    Tavro::_dword GetUrlIndex() const { return mUrlIndex; }
    const Tavro::Array<Tavro::String>& GetUrls() const { return mUrls; }
    // What fails at the moment, for the screen's stage text; empty while
    // nothing does.
    Tavro::StringPtr GetFailure() const override { return mFailure; }
    // True while a failed download waits for its next attempt.
    bool IsPausing() const { return mRetry != _RETRY_NONE; }
    // True while a download of the loader runs.
    bool IsDownloading() const { return mDownload != _null; }
    // True while a fetched engine file is being decompressed, checked or
    // saved, or its outcome waits to be taken.
    bool IsSaving() const { return mFetch.mJobCount != 0; }
    int GetDelay() const { return mDelay; }
    int GetResourceCount() const override { return mResourceCount; }
    int GetFinishedCount() const override { return mFinishedCount; }
    int GetTotalSize() const override { return mTotalSize; }
    int GetFinishedSize() const override { return mFinishedSize; }

    void SetStage(int stage);
    void ParseServerData(Tavro::StringPtr text);

    // The launcher's program file names in the data folder ("|" between
    // them), which no engine file may take; the running program's is known
    // without them.
    void SetProgramNames(Tavro::StringPtr names) { mProgramNames.Assign(names); }

    // The configuration text handed to the engine module.
    Tavro::String BuildEngineConfiguration() const;

    // The URL followed by query keys that begin with "&": the first "&"
    // becomes "?" when the URL has no query yet.
    static Tavro::String JoinQuery(Tavro::StringPtr url, Tavro::StringPtr rest);

    // The library's log outputs, set once per process.
    static void SetUpLogging();

    // The build time in the compiler's time-stamp form with "_" for blanks.
    static Tavro::String MakeBuildDateText();

protected:
    bool EngineShown() const { return mStage == 6; }
    // What fails, shown as it is: no pause, no attempt to come.
    void SetFailure(Tavro::StringPtr text)
    {
        mFailureReason.Assign(text);
        mFailure.Assign(text);
    }

private:
    // Settings: the handlers of Setup's keys that only keep the value.
    void AddEngineParameters(Tavro::StringPtr value);
    void SetReportUrl(Tavro::StringPtr value);
    void SetAppVersion(Tavro::StringPtr value);
    void SetFlashVersion(Tavro::StringPtr value);
    void SetDelay(Tavro::StringPtr value);
    void SetErrorUrl(Tavro::StringPtr value);
    void SetTickInterval(Tavro::StringPtr value);
    void SetHeaderTimeout(Tavro::StringPtr value);

    // Reports. A report on the tick URL passes the place of the run
    // identifier in it (mReports.mTickUrlHole) while the look-up runs.
    void SendTick(Tavro::StringPtr url, Tavro::_dword hole = Tavro::ReportState::_NO_HOLE);
    void SendTickReport(Tavro::StringPtr rest);
    // Takes the run identifier once the look-up is in, fills it into the
    // tick URL and sends the held reports; nothing while the look-up runs.
    void TakeRunIdentifier();
    Tavro::String ReportSuffix() const;
    void SetTickUrl(Tavro::StringPtr value);
    void ReportSelectedServer(Tavro::StringPtr value);
    void StepReports(Tavro::_dword elapsed);

    // Server data.
    void StartServerData(Tavro::StringPtr url);
    void StepServerData();

    // Failures: a pause that doubles with each failure in a row, then the
    // next attempt. Each kind has its own figures (RetryPauses).
    enum RetryKind
    {
        _RETRY_NONE = 0,
        _RETRY_SERVER_DATA,
        _RETRY_HEADER,
        _RETRY_FILE,
    };
    static const Tavro::PauseFigures& PausesOf(RetryKind kind);
    void NoteFailure(RetryKind kind, Tavro::StringPtr text);
    void ClearFailure();
    void ShowFailure();
    Tavro::_dword FirstByteWait(Tavro::_dword base) const;
    bool RetryDue();
    Tavro::StringPtr RetryUrl() const;
    bool DownloadGaveUp(Tavro::String& reason);

    // Engine package.
    void FailHeader(const wchar_t* message, Tavro::StringPtr text);
    bool CheckEntrySizes();
    void SetPackageUrls(Tavro::StringPtr value);
    void AddCdnAddresses(Tavro::StringPtr value);
    void StartHeaderDownload();
    void StepToaHeader();
    bool CheckHeader(Tavro::_dword cutNames, Tavro::_qword length);
    void TakeHeader();
    void StartHeaderReread();
    bool TakeRereadHeader();
    void KeepPlannedBytes(const Tavro::ToaHeader& before);
    // The running program's file name and the names the host gave.
    Tavro::String ProgramNames() const;
    bool DownloadNextTob();
    void StepTobFiles(Tavro::_dword elapsed);
    float ShowTobProgress();
    bool CanTakeTobFile() const;
    void FinishTobFile();
    bool ApplyTobJob();
    bool TakeTobResult(Tavro::TobFileJob& job, Tavro::String& failure);
    bool IsBeingSaved(Tavro::StringPtr name) const;
    static Tavro::_qword FetchedBytes(const Tavro::MemBuffer& fetched);
    Tavro::_qword JobBytes() const;
    void ReleaseTobRange();
    bool AttachTobJob(Tavro::_dword at, bool start = true);
    void SetUpTobJob(Tavro::TobFileJob& job, Tavro::_dword index);
    bool EndTobFiles();
    bool ApplyTobJobs();
    void FailTobRange(Tavro::_dword index, const Tavro::String& reason);
    void KeepFailedRange(Tavro::_dword index);
    void CountFileFailure(Tavro::_dword index);
    void ResumeKeptRange();
    Tavro::TobFileJob& JobAt(Tavro::_dword count);
    const Tavro::TobFileJob& JobAt(Tavro::_dword count) const;
    void MakeJobThreads();
    void StartPreparation();
    void StopTobJobs(bool releaseOutputs = false);
    void CancelTobJob();
    bool KeepExecutableImage(Tavro::StringPtr name, Tavro::HeldFile& held);
    // Who may sign the entry's file when it is an executable image: the
    // engine module only the publisher; a library beside it also an engine
    // vendor listed for companions (SignerRole bits).
    Tavro::_dword SignerRolesOf(Tavro::StringPtr name) const;
    void StartDownload(Tavro::MemBuffer* target, Tavro::_dword begin, Tavro::_dword end, Tavro::StringPtr url);
    void StopDownload();
    float ReadFraction() const;
    static float ReadShared(const float& value);
    bool PlanTobFile(Tavro::_dword index);
    void ClearTobRanges();
    void EnsureMainHandle();
    // The message a download's end posts to the host window (the host hands
    // its window's messages to Message); 0 when none could be registered.
    static UINT DownloadEndMessage();
    static void PostDownloadEnd(void* hostWindow);

    // One update of the stage's own work (server data, header, files,
    // the engine preparing).
    void StepStage(Tavro::_dword elapsed);

    // Engine module. Made once the run identifier is in: until then it is
    // due (mEngine.mDue) and Update makes it as soon as it can.
    void CreateEngine();
    bool HoldCompanions(Tavro::HeldFile* held);
    void StepEngine(Tavro::_dword elapsed);
    void CheckDataSize();

    Tavro::StringPtr CurrentUrl() const;

protected:
    HWND mHostWindow;
    int  mMode;

private:
    Tavro::ReportState       mReports;       // the reports and the run identifier
    Tavro::EngineStart       mEngine;        // the engine module and what starting it takes
    Tavro::WebTransferHandle mMainHandle;
    Tavro::ToaHeader         mHeader;
    int                      mStage;
    int                      mDelay;
    float                    mProgress;
    float                    mSpeed;
    int                      mResourceCount;
    int                      mFinishedCount;
    int                      mTotalSize;
    int                      mFinishedSize;
    Tavro::MemBuffer         mHeaderBuffer;
    Tavro::MemBuffer         mServerDataBuffer;
    Tavro::String            mCdnHost;
    Tavro::_dword            mTobIndex;
    Tavro::WorkerThread*     mDownload;
    Tavro::WorkerThread*     mPreparation;   // readies the signature checks (see StartPreparation)
    float                    mFraction;      // written by the download thread by atomic exchange
    Tavro::_dword            mHeaderTimeout;
    Tavro::_dword            mHeaderStart;
    Tavro::_dword            mUrlIndex;
    Tavro::Array<Tavro::String> mUrls;
    Tavro::Array<Tavro::String> mCdnAddresses;
    Tavro::WebTransferOutcome mOutcome;      // of the main handle's downloads
    RetryKind                mRetry;         // what starts again when the pause ends
    Tavro::_dword            mRetryAt;       // clock time of the next attempt
    Tavro::_dword            mRetryHostSuccesses; // the host's successes when the attempt failed
    bool                     mRetryAsked;    // the pause is the one the server asked for
    Tavro::_dword            mFailuresInRow; // counted for the pause; 0 after a success
    Tavro::_dword            mRetryPause;    // the last failure's pause; 0 after a success
    Tavro::String            mFailureReason; // what fails
    Tavro::String            mFailure;       // what the screen says: the reason, and a long wait's time left
    Tavro::String            mServerDataUrl;
    bool                     mHostHeaderAdded;
    // A file of the package was refused once fetched (an executable image
    // without a trusted signature, or a name that reached another file):
    // nothing more of it is fetched and no engine is made from it.
    bool                     mFileRefused;
    Tavro::String            mProgramNames;  // see SetProgramNames
    Tavro::EngineFileFetch   mFetch;         // the engine files: their ranges and jobs
    // The package may be published anew while its files are fetched: after
    // a file failed to unpack or check, or failed a few times in a row, its
    // header is read again (mHeaderDue) before the next try, at stage 4
    // (mRereading), and the files are planned from it when it changed.
    Tavro::_byte             mHeaderBytes[Tavro::ToaHeader::_SIZE]; // the header in use, as it came
    bool                     mHeaderDue;
    bool                     mRereading;
    bool                     mStepping;     // a stage step is under way (a message does not start another)
};
