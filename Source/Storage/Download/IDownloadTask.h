// IDownloadTask: a named set of resources that somebody wants, with the
// priority that orders the resource downloader's work and a progress value.
// Operations in slot order.
#pragma once

#include "Common/Array.h"
#include "Common/String.h"
#include "Common/Types.h"

namespace Tavro
{

class IDownloadTask
{
public:
    // Finished: 1.0; otherwise received / total of the last computation, at
    // most 0.9999, recomputed at most every 100 ms.
    virtual float GetProgress() = 0;
    virtual _dword GetTotalBytes() = 0;
    virtual _dword GetReceivedBytes() = 0;
    virtual _dword GetResourceCount() = 0;
    virtual _dword GetFinishedCount() = 0;
    virtual String GetResourceName(_dword index) = 0;
    virtual _dword GetResourceLength(_dword index) = 0;
    virtual _dword GetResourceReceived(_dword index) = 0;
    virtual Array<String> GetAllResourceNames() = 0;
    virtual Array<String> GetFinishedResourceNames() = 0;
    virtual Array<String> GetPendingResourceNames() = 0;
    virtual _dword GetId() = 0;
    virtual void AddUserValue(uintptr_t value) = 0;
    virtual uintptr_t GetUserValue(_dword index) = 0;
    virtual int GetPriority() = 0;
    virtual void SetPriority(int priority) = 0;
    virtual String GetName() = 0;
    virtual void SetName(StringPtr name) = 0;
    virtual void SetBackground() = 0;
    virtual void ClearBackground() = 0;
    virtual bool IsBackground() = 0;
    virtual void AddResource(StringPtr source, StringPtr name) = 0;
    virtual void AddGroup(StringPtr group) = 0;
    virtual void AddAllManifestEntries() = 0;
    virtual void AddNeededEntries() = 0;
    virtual _dword NotifyStart() = 0;

protected:
    virtual ~IDownloadTask() {}
};

} // namespace Tavro
