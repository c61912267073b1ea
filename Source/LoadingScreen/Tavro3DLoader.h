// Tavro3DLoader: the loading controller of the loading-screen library. A
// stage machine driven by Update: server data (stages 1, 2), the engine-package
// header (3), the engine files (4), the engine module while it prepares (5)
// and the engine shown (6). Every stage change and every tick interval is
// reported to the tick URL. The screen belongs to the derived class.
#pragma once

#include <windows.h>

#include "Common/Array.h"
#include "Common/MemBuffer.h"
#include "Common/String.h"
#include "LoadingScreen/EngineModule.h"
#include "LoadingScreen/ToaHeader.h"
#include "Platform/WebTransfer.h"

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

class Tavro3DLoader
{
public:
    // The source of "now" in milliseconds for the header time-out; tests
    // replace it.
    typedef Tavro::_dword (*ClockFunction)();
    static ClockFunction sClock;

    Tavro3DLoader(int mode, HWND hostWindow);
    virtual ~Tavro3DLoader();

    Tavro3DLoader(const Tavro3DLoader&) = delete;
    Tavro3DLoader& operator=(const Tavro3DLoader&) = delete;

    virtual bool Message(const LoaderMessageRecord& record);
    virtual void Update(Tavro::_dword elapsed);
    virtual void Render();
    virtual void Setup(Tavro::StringPtr key, Tavro::StringPtr value);
    virtual void ReleaseScreen() = 0;

    float GetProgress() const { return mProgress; }
    float GetSpeed() const { return mSpeed; }
    int GetStage() const { return mStage; }
    HWND GetHostWindow() const { return mHostWindow; }
    const Tavro::ToaHeader& GetHeader() const { return mHeader; }
    Tavro::StringPtr GetRunIdentifier() const { return mRunIdentifier; }
    Tavro::StringPtr GetBuildDateText() const { return mBuildDate; }
    Tavro::StringPtr GetTickUrl() const { return mTickUrl; }
    Tavro::StringPtr GetModuleName() const { return mModuleName; }
    Tavro::_dword GetUrlIndex() const { return mUrlIndex; }
    const Tavro::Array<Tavro::String>& GetUrls() const { return mUrls; }
    int GetDelay() const { return mDelay; }
    int GetResourceCount() const { return mResourceCount; }
    int GetFinishedCount() const { return mFinishedCount; }
    int GetTotalSize() const { return mTotalSize; }
    int GetFinishedSize() const { return mFinishedSize; }

    void SetStage(int stage);
    void ParseServerData(Tavro::StringPtr text);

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
    // For loaders that stand in for the stages (the screens' tests).
    void SetProgress(float progress) { mProgress = progress; }

private:
    // Reports.
    void SendTick(Tavro::StringPtr url);
    Tavro::String ReportSuffix() const;
    void SetTickUrl(Tavro::StringPtr value);
    void StepReports(Tavro::_dword elapsed);

    // Server data.
    void StartServerData(Tavro::StringPtr url);
    void StepServerData();

    // Engine package.
    void SetPackageUrls(Tavro::StringPtr value);
    void AddCdnAddresses(Tavro::StringPtr value);
    void StartHeaderDownload();
    void MoveToNextUrl(const wchar_t* message);
    void StepToaHeader();
    bool CheckHeader(Tavro::_dword cutNames);
    bool DownloadNextTob();
    void StepTobFiles(Tavro::_dword elapsed);
    void FinishTobFile();
    bool SaveTobFile(Tavro::_dword index, Tavro::MemBuffer& bytes);
    bool KeepExecutableImage(Tavro::StringPtr name, Tavro::HeldFile& held);
    void StartDownload(Tavro::MemBuffer* target, Tavro::_dword begin, Tavro::_dword end, Tavro::StringPtr url);
    void StopDownload();
    float ReadFraction() const;
    void EnsureMainHandle();

    // Engine module.
    void CreateEngine();
    bool HoldCompanions(Tavro::HeldFile* held);
    void StepEngine(Tavro::_dword elapsed);
    void CheckDataSize();

    Tavro::StringPtr CurrentUrl() const;

protected:
    HWND mHostWindow;
    int  mMode;

private:
    Tavro::WebTransferHandle mMainHandle;
    Tavro::WebTransferHandle mTickHandle;
    Tavro::ToaHeader         mHeader;
    Tavro::EngineModuleTable mEngine;
    int                      mStage;
    int                      mDelay;
    float                    mProgress;
    float                    mSpeed;
    int                      mResourceCount;
    int                      mFinishedCount;
    int                      mTotalSize;
    int                      mFinishedSize;
    Tavro::_dword            mTickCount;
    Tavro::_dword            mLastReport;
    Tavro::_dword            mTickInterval;
    Tavro::MemBuffer         mHeaderBuffer;
    Tavro::MemBuffer         mServerDataBuffer;
    Tavro::MemBuffer         mFileBuffer;
    Tavro::String            mReportUrl;
    Tavro::String            mCdnHost;
    Tavro::String            mEngineParameters;
    Tavro::String            mAppVersion;
    Tavro::String            mFlashVersion;
    Tavro::String            mErrorUrl;
    Tavro::String            mTickUrl;
    Tavro::String            mRunIdentifier;
    Tavro::String            mBuildDate;
    Tavro::_dword            mTobIndex;
    Tavro::String            mModuleName;
    Tavro::String            mDeleteAtExit;
    Tavro::WorkerThread*     mDownload;
    float                    mFraction;      // written by the download thread by atomic exchange
    Tavro::_dword            mHeaderTimeout;
    Tavro::_dword            mHeaderStart;
    Tavro::_dword            mUrlIndex;
    Tavro::Array<Tavro::String> mUrls;
    Tavro::Array<Tavro::String> mCdnAddresses;
    Tavro::_dword            mSaveFailures;  // failed saves of the current engine file in a row
    Tavro::_dword            mRetryWait;     // ms left before the current engine file is fetched again
    bool                     mHostHeaderAdded;
    bool                     mExecutableRefused; // a fetched executable image failed the signature check
};
