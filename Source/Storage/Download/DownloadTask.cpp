// DownloadTask: resources, progress and the loading of a listed task.
#include "Storage/Download/DownloadTask.h"

#include <windows.h>

#include <cstring>

#include "Common/Kernel.h"
#include "Common/Log.h"
#include "Common/MemBuffer.h"
#include "Common/Path.h"
#include "Storage/Download/DownloadRes.h"
#include "Storage/Stream/IDataStream.h"
#include "Storage/IResourceManager.h"
#include "Storage/IResourceManifest.h"
#include "Storage/OwnerLock.h"
#include "Storage/Download/ResourceDownloader.h"

namespace Tavro
{

namespace
{

const _dword _NAME_CHARS = 1024;

// True when one of the group text's ':'-separated parts, trimmed of blanks
// and tabs, equals the wanted group (case-insensitive).
bool InGroup(StringPtr groups, StringPtr wanted)
{
    // Reads one ':'-separated part per loop, so "a : b" matches "B". Text with no ':' is a single
    // part.
    const wchar_t* text = groups.Get();
    for (;;)
    {
        const wchar_t* end = text;
        while (*end != 0 && *end != L':')
            end++;
        String part(text, (_dword) (end - text));
        part.Trim(L" \t");
        if (StringPtr(part).EqualsNoCase(wanted))
            return _true;
        // The last part ends at the terminator, which ends the loop.
        if (*end == 0)
            return _false;
        text = end + 1;
    }
}

// The float's bits are exchanged as a LONG, so a thread reading mProgress without the lock sees
// either the old value or the new one whole. The static_assert checks that both types are 32 bits.
void StoreFloat(volatile float* target, float value)
{
    LONG bits;
    static_assert(sizeof(bits) == sizeof(value), "32-bit float");
    std::memcpy(&bits, &value, sizeof(bits));
    InterlockedExchange(reinterpret_cast<volatile LONG*>(target), bits);
}

} // namespace

DownloadTask::DownloadTask(ResourceDownloader* owner, int priority, _dword id)
    : mOwner(owner), mId(id), mPriority(priority), mFlag(0), mLoadedCallback(_null), mCallbackContext(0)
{
    Initialize();
}

// A listed task starts with _LOADING and _BACKGROUND set. It therefore reports its stored progress
// without recomputing, and GetUserValue asserts until FinishLoading has run.
DownloadTask::DownloadTask(ResourceDownloader* owner, int priority, _dword id, DownloadLoadedCallback callback,
                           uintptr_t context)
    : mOwner(owner), mId(id), mPriority(priority), mFlag(_LOADING | _BACKGROUND), mLoadedCallback(callback),
      mCallbackContext(context)
{
    Initialize();
}

void DownloadTask::Initialize()
{
    mLastTime = 0;
    mProgress = 0.0f;
    mTotal = 0;
    mReceived = 0;
    mFinishedCount = 0;
    // Each task counts as live on its owner from construction; the destructor removes it.
    mOwner->AddLiveTask();
}

DownloadTask::~DownloadTask()
{
    // Each resource's reference goes back through the owner under the lock before the array is
    // freed.
    OwnerLockScope scope(Lock());
    for (_dword i = 0; i < mReses.GetLength(); i++)
        mOwner->ReleaseResource(mReses[i]);
    mReses.FreeData();
    IResourceManager* manager = Kernel::GetResourceManager();
    // Only values that mUserStreams marks as streams made by FinishLoading are released. Values
    // from AddUserValue are left to whoever added them.
    for (_dword i = 0; i < mUserValues.GetLength(); i++)
    {
        IDataStream* stream = reinterpret_cast<IDataStream*>(mUserValues[i]);
        if (mUserStreams[i] && stream != _null && manager != _null)
            manager->ReleaseStream(stream);
    }
    mOwner->RemoveLiveTask();
}

PlatformLock* DownloadTask::Lock()
{
    return mOwner->GetLock();
}

float DownloadTask::GetProgress()
{
    // _FINISHED stays set until AddResource clears it, so a finished task reports 1 with no lock.
    if (mFlag & _FINISHED)
        return 1.0f;
    // Background and loading tasks never recompute here; they return the last value stored.
    if (mFlag & (_BACKGROUND | _LOADING))
        return mProgress;
    _dword now = mOwner->Now();
    // Recomputes at most once per _PROGRESS_INTERVAL. The signed difference survives clock wrap:
    // with mLastTime 0xFFFFFFF0, the deadline wraps to 0x54, so at now 0x50 the difference is -4
    // and the stored value is returned.
    if ((long) (now - (mLastTime + _PROGRESS_INTERVAL)) <= 0)
        return mProgress;

    OwnerLockScope scope(Lock());
    mLastTime = now;
    _dword finished = 0;
    _qword received = 0;
    _qword total = 0;
    for (_dword i = 0; i < mReses.GetLength(); i++)
    {
        DownloadRes* res = mReses[i];
        if (res->IsFinished())
            finished++;
        received += res->mFinished;
        // A resource of unknown length counts as _UNKNOWN_LENGTH (262144 bytes), so the total is
        // never 0 while such a resource is present.
        total += res->HasLength() ? res->mLength : _UNKNOWN_LENGTH;
    }
    mFinishedCount = finished;
    // The sums are made in 64 bits and then cut to 32 bits for the stored counters.
    mReceived = (_dword) received;
    mTotal = (_dword) total;
    // Equal counts, which also holds for a task with no resources, set _FINISHED and progress 1.
    if (finished == mReses.GetLength())
    {
        InterlockedOr(&mFlag, _FINISHED);
        StoreFloat(&mProgress, 1.0f);
        return 1.0f;
    }
    float progress = total != 0 ? (float) ((double) received / (double) total) : 0.0f;
    // Only a finished task reports 1. For example, 1000 of 1000 bytes received while one resource
    // is still pending gives 0.9999.
    if (progress > 0.9999f)
        progress = 0.9999f;
    StoreFloat(&mProgress, progress);
    return progress;
}

_dword DownloadTask::GetResourceCount()
{
    OwnerLockScope scope(Lock());
    return mReses.GetLength();
}

String DownloadTask::GetResourceName(_dword index)
{
    OwnerLockScope scope(Lock());
    // Returns the source, not the stored name. An index out of range gives an empty string.
    return index < mReses.GetLength() ? mReses[index]->mSource : String();
}

_dword DownloadTask::GetResourceLength(_dword index)
{
    OwnerLockScope scope(Lock());
    return index < mReses.GetLength() ? mReses[index]->mLength : 0;
}

_dword DownloadTask::GetResourceReceived(_dword index)
{
    OwnerLockScope scope(Lock());
    return index < mReses.GetLength() ? mReses[index]->mFinished : 0;
}

Array<String> DownloadTask::GetAllResourceNames()
{
    OwnerLockScope scope(Lock());
    Array<String> names;
    for (_dword i = 0; i < mReses.GetLength(); i++)
        names.Add(mReses[i]->mSource);
    return names;
}

Array<String> DownloadTask::GetFinishedResourceNames()
{
    OwnerLockScope scope(Lock());
    Array<String> names;
    for (_dword i = 0; i < mReses.GetLength(); i++)
        if (mReses[i]->IsFinished())
            names.Add(mReses[i]->mSource);
    return names;
}

Array<String> DownloadTask::GetPendingResourceNames()
{
    OwnerLockScope scope(Lock());
    Array<String> names;
    for (_dword i = 0; i < mReses.GetLength(); i++)
        if (!mReses[i]->IsFinished())
            names.Add(mReses[i]->mSource);
    return names;
}

void DownloadTask::AddUserValue(uintptr_t value)
{
    OwnerLockScope scope(Lock());
    mUserValues.Add(value);
    mUserStreams.Add(0);
}

uintptr_t DownloadTask::GetUserValue(_dword index)
{
    OwnerLockScope scope(Lock());
    // Reading a value before loading has finished only asserts; the value is still returned.
    if (mFlag & _LOADING)
        ReportAssertion(L"( mFlag & _LOADING ) == 0", L"Source\\Storage\\DownloadTask", 262);
    return index < mUserValues.GetLength() ? mUserValues[index] : 0;
}

void DownloadTask::SetPriority(int priority)
{
    // An unchanged priority returns without taking the lock. A real change goes through the
    // owner's SetTaskPriority under the lock.
    if (priority == mPriority)
        return;
    OwnerLockScope scope(Lock());
    mOwner->SetTaskPriority(this, priority);
}

String DownloadTask::GetName()
{
    OwnerLockScope scope(Lock());
    return mName;
}

void DownloadTask::SetName(StringPtr name)
{
    if (StringPtr(mName).Equals(name))
        return;
    OwnerLockScope scope(Lock());
    mName.Assign(name);
}

void DownloadTask::SetBackground()
{
    InterlockedOr(&mFlag, _BACKGROUND);
}

void DownloadTask::ClearBackground()
{
    InterlockedAnd(&mFlag, ~(long) _BACKGROUND);
}

void DownloadTask::AddResource(StringPtr source, StringPtr name)
{
    wchar_t key[_NAME_CHARS];
    // The key is the canonical form of the name, or of the source when the name is empty. It
    // becomes the resource's stored name.
    Path::MakeCanonicalPath(key, _NAME_CHARS, name.Length() != 0 ? name : source);

    OwnerLockScope scope(Lock());
    // A task filled from the manifest skips the linear scan for duplicates. Any other task ignores
    // a key it already holds.
    if (!(mFlag & _MANIFEST))
    {
        for (_dword i = 0; i < mReses.GetLength(); i++)
            if (StringPtr(mReses[i]->mName).Equals(key))
                return;
    }
    // The owner returns a shared, counted record for the key; on null nothing is added.
    DownloadRes* res = mOwner->AcquireResource(key, source, this);
    if (res == _null)
        return;
    // A known length joins mTotal at once. An unknown one is counted only at the next progress
    // computation.
    if (res->HasLength())
        mTotal += res->mLength;
    mReses.Add(res);
    // A new resource clears _FINISHED and drops the shown progress to 0 until the next
    // computation.
    InterlockedAnd(&mFlag, ~(long) _FINISHED);
    StoreFloat(&mProgress, 0.0f);
}

bool DownloadTask::AddEntry(StringPtr name, _dword, _dword, const Hash128&, StringPtr group, void* task,
                            void* wanted)
{
    // wanted carries the group text, or null for every entry. Every entry returns true, so one
    // that is filtered out does not end the enumeration.
    const wchar_t* groupWanted = static_cast<const wchar_t*>(wanted);
    if (groupWanted == _null || InGroup(group, groupWanted))
        static_cast<DownloadTask*>(task)->AddResource(name, L"");
    return _true;
}

void DownloadTask::AddEntries(const wchar_t* group)
{
    // _MANIFEST is set before the manifest is looked up, so the task skips duplicate tests even
    // when no manifest exists.
    InterlockedOr(&mFlag, _MANIFEST);
    IResourceManifest* manifest = Kernel::GetInstance()->mResourceManifest;
    if (manifest == _null)
        return;
    OwnerLockScope scope(Lock());
    // Each matching entry reaches AddResource, which takes the lock again inside this scope.
    manifest->EnumerateEntries(&DownloadTask::AddEntry, this, const_cast<wchar_t*>(group));
}

void DownloadTask::AddGroup(StringPtr group)
{
    AddEntries(group.Get());
}

void DownloadTask::AddAllManifestEntries()
{
    AddEntries(_null);
}

void DownloadTask::AddNeededEntries()
{
    AddEntries(L"needed");
}

// Reports each resource's source to the owner and returns how many there are.
_dword DownloadTask::NotifyStart()
{
    OwnerLockScope scope(Lock());
    for (_dword i = 0; i < mReses.GetLength(); i++)
        mOwner->NotifyStart(mReses[i]->mSource, this);
    return mReses.GetLength();
}

// Takes no lock of its own. A task with no resources counts as complete.
bool DownloadTask::IsComplete()
{
    for (_dword i = 0; i < mReses.GetLength(); i++)
        if (!mReses[i]->IsFinished())
            return _false;
    return _true;
}

void DownloadTask::FinishLoading()
{
    OwnerLockScope scope(Lock());
    if (!(mFlag & _LOADING))
        ReportAssertion(L"mFlag & _LOADING", L"Source\\Storage\\DownloadTask", 105);
    IResourceManager* manager = Kernel::GetResourceManager();
    for (_dword i = 0; i < mReses.GetLength(); i++)
    {
        DownloadRes* res = mReses[i];
        // An incomplete resource only triggers an assertion; loading still goes on for it.
        if (res->mFinished != res->mLength)
            ReportAssertion(L"res->mFinished == res->mLength", L"Source\\Storage\\DownloadTask", 112);
        IDataStream* stream = _null;
        MemBuffer buffer;
        // The stored data is read back and wrapped in a memory stream with a default Hash128. When
        // no manager exists or the load fails, a null value is added.
        if (manager != _null && manager->LoadResourceData(res->mName, buffer, _true))
            stream = manager->CreateMemStream(res->mName, buffer, Hash128());
        // A value for every resource, so that value i stays resource i.
        mUserValues.Add(reinterpret_cast<uintptr_t>(stream));
        mUserStreams.Add(1);
    }
    // _LOADING is cleared only after every value is in place. The callback then runs while this
    // scope still holds the lock.
    InterlockedAnd(&mFlag, ~(long) _LOADING);
    if (mLoadedCallback != _null)
        mLoadedCallback(this, mCallbackContext);
}

} // namespace Tavro
