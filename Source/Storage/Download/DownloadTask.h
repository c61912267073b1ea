// DownloadTask: a named set of resources with a priority and a progress
// value. Tasks share DownloadRes records through reference counts. A listed
// task also loads its finished resources into memory streams and then calls
// its owner back; those streams are its user values.
#pragma once

#include "Common/Array.h"
#include "Common/Hash128.h"
#include "Common/String.h"
#include "Platform/PlatformLock.h"
#include "Storage/Download/IDownloadTask.h"
#include "Storage/Download/IResourceDownloader.h"

namespace Tavro
{

class DownloadRes;
class ResourceDownloader;

class DownloadTask : public IDownloadTask
{
public:
    enum Flag
    {
        _MANIFEST = 1,    // filled from the manifest: no duplicate test
        _BACKGROUND = 2,
        _LOADING = 4,     // a listed task whose streams are not loaded yet
        _FINISHED = 8,
    };

    // The time between two progress computations, ms.
    static constexpr _dword _PROGRESS_INTERVAL = 100;
    // What a resource of unknown length counts for in the total.
    static constexpr _dword _UNKNOWN_LENGTH = 0x40000;

    DownloadTask(ResourceDownloader* owner, int priority, _dword id);
    // A listed task: loading and background.
    DownloadTask(ResourceDownloader* owner, int priority, _dword id, DownloadLoadedCallback callback,
                 uintptr_t context);
    // Under the lock: the resources lose their references, the loaded
    // streams are released.
    ~DownloadTask() override;

    DownloadTask(const DownloadTask&) = delete;
    DownloadTask& operator=(const DownloadTask&) = delete;

    float GetProgress() override;
    _dword GetTotalBytes() override { return mTotal; }
    _dword GetReceivedBytes() override { return mReceived; }
    _dword GetResourceCount() override;
    _dword GetFinishedCount() override { return mFinishedCount; }
    String GetResourceName(_dword index) override;
    _dword GetResourceLength(_dword index) override;
    _dword GetResourceReceived(_dword index) override;
    Array<String> GetAllResourceNames() override;
    Array<String> GetFinishedResourceNames() override;
    Array<String> GetPendingResourceNames() override;
    _dword GetId() override { return mId; }
    void AddUserValue(uintptr_t value) override;
    uintptr_t GetUserValue(_dword index) override;
    int GetPriority() override { return mPriority; }
    void SetPriority(int priority) override;
    String GetName() override;
    void SetName(StringPtr name) override;
    void SetBackground() override;
    void ClearBackground() override;
    bool IsBackground() override { return (mFlag & _BACKGROUND) != 0; }
    void AddResource(StringPtr source, StringPtr name) override;
    void AddGroup(StringPtr group) override;
    void AddAllManifestEntries() override;
    void AddNeededEntries() override;
    _dword NotifyStart() override;

    // Every resource finished (none pending).
    bool IsComplete();
    bool IsLoading() const { return (mFlag & _LOADING) != 0; }
    // A listed task whose resources are all finished: their bytes become
    // memory streams (a null value for one that cannot be loaded), then the
    // loaded callback runs.
    void FinishLoading();

    // For the resource downloader, under the lock.
    Array<DownloadRes*>& Resources() { return mReses; }
    void StorePriority(int priority) { mPriority = priority; }

private:
    void Initialize();
    // Entries of the group (every entry for null).
    void AddEntries(const wchar_t* group);
    static bool AddEntry(StringPtr name, _dword length, _dword offset, const Hash128& digest, StringPtr group,
                         void* task, void* wanted);
    // The task's lock scope.
    PlatformLock* Lock();

    ResourceDownloader*    mOwner;
    String                 mName;
    _dword                 mId;
    int                    mPriority;
    volatile long          mFlag;
    _dword                 mLastTime;
    volatile float         mProgress;
    _dword                 mTotal;
    _dword                 mReceived;
    _dword                 mFinishedCount;
    DownloadLoadedCallback mLoadedCallback;
    uintptr_t              mCallbackContext;
    Array<DownloadRes*>    mReses;
    Array<uintptr_t>       mUserValues;
    Array<_byte>           mUserStreams;   // the value at the same index is a stream of ours
};

} // namespace Tavro
