// Test stand-in for the resource manager: a list of archives searched in
// order, the pack key, stream references and the count of the live streams
// that archives made with it hand out. It installs itself as the Kernel's
// manager for its lifetime. Operations the storage tests do not reach answer
// null or false.
#pragma once

#include <vector>

#include "Common/Kernel.h"
#include "Common/MemBuffer.h"
#include "Platform/PlatformLock.h"
#include "Storage/Stream/DataStream.h"
#include "Storage/Stream/IDataStream.h"
#include "Storage/IResourceManager.h"
#include "Storage/Stream/StreamCount.h"

namespace TavroTest
{

using namespace Tavro;

class TestResourceManager : public IResourceManager
{
public:
    // The lock is enabled before Initialize. The Kernel's current manager is saved so the
    // destructor can put it back, which lets instances nest when they are destroyed in reverse
    // order.
    TestResourceManager()
    {
        mLock.SetEnabled(true);
        mLock.Initialize();
        mPrevious = Kernel::GetInstance()->mResourceManager;
        Kernel::GetInstance()->mResourceManager = this;
    }
    // The archives are deleted before their lock and stream counter, which are members of this
    // object and only go after this body has run.
    ~TestResourceManager() override
    {
        for (IDataArchive* archive : mArchives)
            delete archive;
        Kernel::GetInstance()->mResourceManager = mPrevious;
    }

    // Archives built with these two pointers share this manager's lock and stream count, so a test
    // can compare GetLiveStreams before and after its work to see that every stream was released.
    PlatformLock* GetLock() { return &mLock; }
    StreamCount* GetStreams() { return &mStreams; }
    _dword GetLiveStreams() const { return mStreams.Get(); }

    // The manager owns the archives added here and searches them in order.
    void AddArchive(IDataArchive* archive) { mArchives.push_back(archive); }

    // Nothing is freed here; the test that made the manager owns it.
    void Release() override {}
    void SetOpenCallback(ResourceOpenCallback) override {}
    // Creating or opening archives always answers null; tests build archives themselves and pass
    // them to AddArchive.
    IDataArchive* CreateDiskArchive(StringPtr, StringPtr) override { return _null; }
    IDataArchive* CreateHashArchivePair(StringPtr, StringPtr, StringPtr, _dword, _qword) override { return _null; }
    IDataArchive* CreateHashArchive(StringPtr, StringPtr, _dword) override { return _null; }
    IDataArchive* CreateMemArchive(StringPtr, StringPtr) override { return _null; }
    IDataArchive* CreateChunkArchive(StringPtr, StringPtr) override { return _null; }
    IDataArchive* OpenDiskArchive(StringPtr, StringPtr, StringPtr, MemBuffer*) override { return _null; }
    IDataArchive* OpenHashArchivePair(StringPtr, StringPtr, StringPtr, _dword, _qword, _qword) override
    {
        return _null;
    }
    IDataArchive* OpenHashArchive(StringPtr, StringPtr, bool, _dword, _qword) override { return _null; }
    IDataArchive* OpenChunkArchive(StringPtr, StringPtr, bool, _qword) override { return _null; }
    IDataArchive* OpenMemArchive(StringPtr, StringPtr, const void*, _dword) override { return _null; }
    IDataArchive* OpenZipArchive(StringPtr, StringPtr, StringPtr) override { return _null; }
    IDataArchive* OpenZipArchiveFromMemory(StringPtr, StringPtr, const void*, _dword) override { return _null; }
    _dword GetArchiveCount() override { return (_dword) mArchives.size(); }
    // An index past the end gives null.
    IDataArchive* GetArchive(_dword index) override { return index < mArchives.size() ? mArchives[index] : _null; }
    IDataArchive* FindArchive(StringPtr) override { return _null; }
    void CopyArchiveTo(IDataArchive*, IDataArchive*) override {}
    void MoveArchiveTo(IDataArchive*, IDataArchive*) override {}
    // Only the caller's pointer is cleared: the archive stays in mArchives, is still searched and
    // is deleted by the destructor.
    void CloseArchive(IDataArchive*& archive) override { archive = _null; }
    void CloseAllArchives() override {}
    IDataStream* CreateMemStream(StringPtr, MemBuffer&, const Hash128&) override { return _null; }
    IDataStream* CreateEmptyMemStream(StringPtr, _dword, const Hash128&) override { return _null; }

    // The earliest added archive that opens the name wins, so it shadows any later archive that
    // holds the same name.
    IDataStream* OpenResource(StringPtr name) override
    {
        for (IDataArchive* archive : mArchives)
        {
            IDataStream* stream = archive->OpenStream(name);
            if (stream != _null)
                return stream;
        }
        return _null;
    }
    // Grab and release are left to DataStream's own reference counting.
    IDataStream* GrabStream(IDataStream* stream) override { return DataStream::Grab(stream); }
    bool ReleaseStream(IDataStream*& stream) override { return DataStream::Release(stream); }

    bool WriteResourceBuffer(StringPtr, const MemBuffer&, const Hash128&) override { return false; }
    bool WriteResource(StringPtr, const void*, _dword, const Hash128&) override { return false; }
    bool WriteLooseResourceBuffer(StringPtr, const MemBuffer&, const Hash128&) override { return false; }
    bool WriteLooseResource(StringPtr, const void*, _dword, const Hash128&) override { return false; }
    bool DeleteResource(StringPtr) override { return false; }
    bool GetResourceInfo(StringPtr, _dword&, Hash128&) override { return false; }
    // This answers false even for names that OpenResource finds, because it does not search the
    // archives.
    bool ResourceExists(StringPtr) override { return false; }
    void ResetLoadFailures() override {}
    _dword GetLoadFailures() override { return 0; }
    // The key is copied into mPackKey, and GetPackKey hands out a view of that copy rather than of
    // the caller's text.
    void SetPackKey(StringPtr key) override { mPackKey.Assign(key); }
    StringPtr GetPackKey() override { return StringPtr(mPackKey); }
    void SetEnabled(bool) override {}
    bool IsEnabled() override { return true; }
    bool LoadResource(StringPtr, MemBuffer&, MemBuffer&, bool) override { return false; }

    // A missing name returns false and leaves the buffer untouched.
    bool LoadResourceData(StringPtr name, MemBuffer& buffer, bool decompress) override
    {
        IDataStream* stream = OpenResource(name);
        if (stream == _null)
            return false;
        // The buffer takes the stream's name before the read.
        buffer.SetName(stream->GetName());
        bool loaded = stream->ReadAll(buffer, decompress);
        // The stream is released whether or not the read succeeded, so the live stream count drops
        // back either way.
        ReleaseStream(stream);
        return loaded;
    }

    bool CopyResource(StringPtr, StringPtr) override { return false; }
    bool MoveResource(StringPtr, StringPtr) override { return false; }
    bool CompareResources(StringPtr, StringPtr) override { return false; }
    _dword GetSearchPathCount() override { return 0; }
    StringPtr GetSearchPath(_dword) override { return StringPtr(); }
    void AddSearchPath(StringPtr) override {}
    void RemoveSearchPath(StringPtr) override {}
    void ClearSearchPaths() override {}
    // The archives are not walked here; a test that needs their names calls an archive's
    // EnumerateResources.
    _dword EnumerateResources(ResourceCallback, void*, void*) override { return 0; }

private:
    PlatformLock               mLock;
    String                     mPackKey;
    std::vector<IDataArchive*> mArchives;
    IResourceManager*          mPrevious;
    StreamCount                mStreams;
};

} // namespace TavroTest
