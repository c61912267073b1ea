// IResourceDownloader: fetches a game's resources while the game runs, in
// 64 KB chunks of the remote pack or as loose files, by the priority of the
// download tasks that want them. Operations in slot order.
#pragma once

#include "Common/String.h"
#include "Common/Types.h"
#include "Platform/Net/WebTransfer.h"

namespace Tavro
{

class IDownloader;
class IDownloadTask;

// Called when a resource is asked for (source text, the asking task).
typedef void (*DownloadStartCallback)(StringPtr source, IDownloadTask* task);

// A listed task has loaded its finished resources.
typedef void (*DownloadLoadedCallback)(IDownloadTask* task, uintptr_t context);

// One resource of a task: source, length, bytes received, task id and
// priority.
typedef void (*DownloadEnumerateCallback)(StringPtr source, _dword length, _dword finished, _dword taskId,
                                          int priority, uintptr_t context);

class IResourceDownloader
{
public:
    virtual void Release() = 0;
    virtual void SetVerbose(bool verbose) = 0;
    virtual bool IsVerbose() = 0;
    virtual void SetStartCallback(DownloadStartCallback callback) = 0;
    virtual IDownloader* AddCopyDownloader(StringPtr name) = 0;
    virtual IDownloader* AddWebDownloader(StringPtr name, WebTransferHandle handle) = 0;
    virtual void RemoveDownloader(IDownloader*& downloader) = 0;
    virtual void RemoveAllDownloaders() = 0;
    virtual _dword GetDownloaderCount() = 0;
    virtual IDownloader* GetDownloader(_dword index) = 0;
    virtual IDownloadTask* CreateTask(int priority, _dword id) = 0;
    virtual IDownloadTask* CreateListedTask(int priority, _dword id, DownloadLoadedCallback callback,
                                            uintptr_t context) = 0;
    virtual void ReleaseTask(IDownloadTask*& task) = 0;
    virtual void ReleaseAllTasks() = 0;
    virtual bool IsPaused() = 0;
    virtual void Pause() = 0;
    virtual void Resume() = 0;
    virtual void StartBackgroundDownload() = 0;
    virtual void ClearResources() = 0;
    virtual float GetSpeed(_dword seconds) = 0;
    virtual _dword GetReceivedBytes() = 0;
    virtual void ResetReceivedBytes() = 0;
    virtual void EnumerateDownloads(DownloadEnumerateCallback callback, uintptr_t context) = 0;

protected:
    virtual ~IResourceDownloader() {}
};

} // namespace Tavro
