// ResourceManager: the single entry point to resources. It owns a list of
// archives, looks names up through them in a fixed search order (named
// archives by extension, then mounted ones, then unmounted ones, newest
// first, then the file system), hands out streams, loads whole resources,
// writes, deletes, copies and compares them, and keeps search paths that
// widen the lookup of bare file names. One exists per process; the Kernel
// points at it while it lives.
//
// Names handed in are untrusted: a relative name that is rooted, holds a ":"
// or climbs above its start is refused by every operation. An absolute name
// ("c:\..." or "\\server\...") reaches the file system only inside a
// LocalPathScope, which the program opens around its own calls with its own
// paths; elsewhere it is refused too.
#pragma once

#include "Common/Array.h"
#include "Common/Stack.h"
#include "Common/String.h"
#include "Platform/PlatformLock.h"
#include "Storage/IResourceManager.h"
#include "Storage/Stream/StreamCount.h"

namespace Tavro
{

struct ArchiveSource;

class ResourceManager : public IResourceManager
{
public:
    // While one exists on a thread, that thread's absolute names reach the
    // file system through the manager's fallback.
    class LocalPathScope
    {
    public:
        LocalPathScope();
        ~LocalPathScope();
        LocalPathScope(const LocalPathScope&) = delete;
        LocalPathScope& operator=(const LocalPathScope&) = delete;
    };

    // Names and paths are limited to this many characters, the NUL included.
    static const _dword _NAME_CHARS = 1024;

    // The Kernel's manager, created ("[KL] ResourceManager Created") when
    // there is none.
    static IResourceManager* Instance();

    // Stores itself as the Kernel's manager.
    ResourceManager();

    ResourceManager(const ResourceManager&) = delete;
    ResourceManager& operator=(const ResourceManager&) = delete;

    void Release() override;
    void SetOpenCallback(ResourceOpenCallback callback) override { mOpenCallback = callback; }

    IDataArchive* CreateDiskArchive(StringPtr path, StringPtr folder) override;
    IDataArchive* CreateHashArchivePair(StringPtr path, StringPtr writableFile, StringPtr readOnlyFile,
                                        _dword itemCount, _qword baseOffset) override;
    IDataArchive* CreateHashArchive(StringPtr path, StringPtr file, _dword itemCount) override;
    IDataArchive* CreateMemArchive(StringPtr path, StringPtr name) override;
    IDataArchive* CreateChunkArchive(StringPtr path, StringPtr file) override;
    IDataArchive* OpenDiskArchive(StringPtr path, StringPtr folder, StringPtr baseFolder,
                                  MemBuffer* manifest) override;
    IDataArchive* OpenHashArchivePair(StringPtr path, StringPtr writableFile, StringPtr readOnlyFile,
                                      _dword minimumItems, _qword writableBase, _qword readOnlyBase) override;
    IDataArchive* OpenHashArchive(StringPtr path, StringPtr file, bool writable, _dword minimumItems,
                                  _qword baseOffset) override;
    IDataArchive* OpenChunkArchive(StringPtr path, StringPtr file, bool writable, _qword baseOffset) override;
    IDataArchive* OpenMemArchive(StringPtr path, StringPtr name, const void* image, _dword size) override;
    IDataArchive* OpenZipArchive(StringPtr path, StringPtr name, StringPtr zipFile) override;
    IDataArchive* OpenZipArchiveFromMemory(StringPtr path, StringPtr name, const void* data, _dword size) override;

    // An archive of the kind (an IDataArchive type code) made new, or opened
    // over what exists, from the source, and listed; null (nothing logged,
    // nothing listed) when the kind is unknown, cannot be made that way or
    // refuses. The named factories above go through these.
    IDataArchive* CreateArchive(_dword type, const ArchiveSource& source);
    IDataArchive* OpenArchive(_dword type, const ArchiveSource& source);

    _dword GetArchiveCount() override { return mArchives.GetLength(); }
    IDataArchive* GetArchive(_dword index) override;
    IDataArchive* FindArchive(StringPtr name) override;
    void CopyArchiveTo(IDataArchive* source, IDataArchive* destination) override;
    void MoveArchiveTo(IDataArchive* source, IDataArchive* destination) override;
    void CloseArchive(IDataArchive*& archive) override;
    void CloseAllArchives() override;

    IDataStream* CreateMemStream(StringPtr name, MemBuffer& buffer, const Hash128& digest) override;
    IDataStream* CreateEmptyMemStream(StringPtr name, _dword length, const Hash128& digest) override;
    IDataStream* OpenResource(StringPtr name) override;
    IDataStream* GrabStream(IDataStream* stream) override;
    bool ReleaseStream(IDataStream*& stream) override;

    bool WriteResourceBuffer(StringPtr name, const MemBuffer& buffer, const Hash128& digest) override;
    bool WriteResource(StringPtr name, const void* data, _dword size, const Hash128& digest) override;
    bool WriteLooseResourceBuffer(StringPtr name, const MemBuffer& buffer, const Hash128& digest) override;
    bool WriteLooseResource(StringPtr name, const void* data, _dword size, const Hash128& digest) override;
    bool DeleteResource(StringPtr name) override;
    bool GetResourceInfo(StringPtr name, _dword& length, Hash128& digest) override;
    bool ResourceExists(StringPtr name) override;

    void ResetLoadFailures() override;
    _dword GetLoadFailures() override { return mLoadFailures; }
    void SetPackKey(StringPtr key) override { mPackKey.Assign(key); }
    StringPtr GetPackKey() override { return StringPtr(mPackKey); }
    void SetEnabled(bool enabled) override { mEnabled = enabled ? 1 : 0; }
    bool IsEnabled() override { return mEnabled != 0; }

    bool LoadResource(StringPtr name, MemBuffer& data, MemBuffer& info, bool decompress) override;
    bool LoadResourceData(StringPtr name, MemBuffer& buffer, bool decompress) override;
    bool CopyResource(StringPtr source, StringPtr target) override;
    bool MoveResource(StringPtr source, StringPtr target) override;
    bool CompareResources(StringPtr a, StringPtr b) override;

    _dword GetSearchPathCount() override { return mSearchPaths.GetLength(); }
    StringPtr GetSearchPath(_dword index) override;
    // The use count of the entry with exactly this normalised path; 0 when
    // there is none.
    _dword GetSearchPathUses(StringPtr path);
    void AddSearchPath(StringPtr path) override;
    void RemoveSearchPath(StringPtr path) override;
    void ClearSearchPaths() override;

    _dword EnumerateResources(ResourceCallback callback, void* context1, void* context2) override;

    // The streams alive that the manager and its archives handed out.
    _dword GetLiveStreams() const { return mStreams.Get(); }
    StreamCount* GetStreams() { return &mStreams; }

    PlatformLock* GetLock() { return &mLock; }

protected:
    // Reports stream leaks, destroys every archive and clears the Kernel's
    // pointer.
    ~ResourceManager() override;

private:
    struct SearchPath
    {
        String mPath;
        _dword mUses;
    };

    // The six operations applied to archives, and what they carry.
    enum Operation
    {
        _OPERATION_OPEN = 1,
        _OPERATION_WRITE,
        _OPERATION_WRITE_LOOSE,
        _OPERATION_DELETE,
        _OPERATION_EXISTS,
        _OPERATION_INFO,
    };
    struct Request
    {
        explicit Request(Operation operation)
            : mOperation(operation), mData(_null), mSize(0), mStream(_null), mLength(0), mAnswer(false)
        {
        }

        Operation    mOperation;
        const void*  mData;
        _dword       mSize;
        Hash128      mDigest;
        IDataStream* mStream;
        _dword       mLength;
        bool         mAnswer;   // writes: the archive's answer
    };

    // The canonical form of a name into the buffer, or null (logged) when the
    // name is refused.
    const wchar_t* AcceptName(wchar_t* buffer, StringPtr name);
    // The search over the archives; true when an archive answered (a write:
    // was reached, its answer in the request).
    bool Dispatch(Request& request, StringPtr name);
    bool TryArchive(IDataArchive* archive, Request& request, StringPtr name);
    bool Apply(IDataArchive* archive, Request& request, StringPtr name);
    bool Fallback(Request& request, StringPtr name);
    // A whole operation on one untrusted name: accepted, then searched.
    bool Run(Request& request, StringPtr name);

    IDataArchive* MakeArchive(_dword type, const ArchiveSource& source, bool create);
    IDataArchive* AddArchive(IDataArchive* archive);
    bool WriteAny(Operation operation, StringPtr name, const void* data, _dword size, const Hash128& digest);
    void LogLoadFailure(StringPtr name);
    void PrintLoadStack();
    void ReportLeaks();
    bool TransferResource(StringPtr source, StringPtr target, bool move);
    static bool TransferOne(StringPtr name, void* source, void* destination, bool move);
    static bool CopyOne(StringPtr name, void* source, void* destination);
    static bool MoveOne(StringPtr name, void* source, void* destination);
    // The pool to make active for a lookup: the given one on the main thread,
    // none on any other (their texts come from the heap).
    static StringPool* MainThreadPool(StringPool& pool);

    PlatformLock          mLock;
    String                mPackKey;
    StringPool            mLookupPool;
    StringPool            mSparePool;
    StringPool            mSearchPathPool;
    ResourceOpenCallback  mOpenCallback;
    StreamCount           mStreams;
    _dword                mLoadFailures;
    _byte                 mEnabled;
    Array<IDataArchive*>  mArchives;
    Array<SearchPath>     mSearchPaths;
    Stack<String>         mLoadStack;
};

} // namespace Tavro
