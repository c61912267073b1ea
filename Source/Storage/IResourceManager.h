// IResourceManager: the single entry point to resources, as archives,
// streams and the manifest see it. Operations in slot order.
#pragma once

#include "Common/Hash128.h"
#include "Common/String.h"
#include "Common/Types.h"
#include "Storage/Archive/IDataArchive.h"

namespace Tavro
{

// Only declared: the interface takes these by pointer or reference, so the header needs no
// definitions.
class IDataStream;
class MemBuffer;

// Called after every successful OpenResource with the canonical name.
typedef bool (*ResourceOpenCallback)(StringPtr name, IDataStream* stream);

// Every operation is pure virtual and the destructor is protected, so callers reach an
// implementation through a pointer and never delete it directly.
class IResourceManager
{
public:
    // The only way to end the object's life from outside, since delete through this interface does
    // not compile.
    virtual void Release() = 0;
    virtual void SetOpenCallback(ResourceOpenCallback callback) = 0;

    virtual IDataArchive* CreateDiskArchive(StringPtr path, StringPtr folder) = 0;
    // Takes two files and an item count and a 64-bit base offset, where CreateHashArchive takes
    // one file and no offset.
    virtual IDataArchive* CreateHashArchivePair(StringPtr path, StringPtr writableFile, StringPtr readOnlyFile,
                                                _dword itemCount, _qword baseOffset) = 0;
    virtual IDataArchive* CreateHashArchive(StringPtr path, StringPtr file, _dword itemCount) = 0;
    virtual IDataArchive* CreateMemArchive(StringPtr path, StringPtr name) = 0;
    virtual IDataArchive* CreateChunkArchive(StringPtr path, StringPtr file) = 0;
    virtual IDataArchive* OpenDiskArchive(StringPtr path, StringPtr folder, StringPtr baseFolder,
                                          MemBuffer* manifest) = 0;
    // The two base offsets are passed separately, one for each file of the pair.
    virtual IDataArchive* OpenHashArchivePair(StringPtr path, StringPtr writableFile, StringPtr readOnlyFile,
                                              _dword minimumItems, _qword writableBase, _qword readOnlyBase) = 0;
    virtual IDataArchive* OpenHashArchive(StringPtr path, StringPtr file, bool writable, _dword minimumItems,
                                          _qword baseOffset) = 0;
    virtual IDataArchive* OpenChunkArchive(StringPtr path, StringPtr file, bool writable, _qword baseOffset) = 0;
    virtual IDataArchive* OpenMemArchive(StringPtr path, StringPtr name, const void* image, _dword size) = 0;
    virtual IDataArchive* OpenZipArchive(StringPtr path, StringPtr name, StringPtr zipFile) = 0;
    virtual IDataArchive* OpenZipArchiveFromMemory(StringPtr path, StringPtr name, const void* data,
                                                   _dword size) = 0;

    virtual _dword GetArchiveCount() = 0;
    virtual IDataArchive* GetArchive(_dword index) = 0;
    virtual IDataArchive* FindArchive(StringPtr name) = 0;
    virtual void CopyArchiveTo(IDataArchive* source, IDataArchive* destination) = 0;
    virtual void MoveArchiveTo(IDataArchive* source, IDataArchive* destination) = 0;
    // Takes the pointer by reference, so the implementation can reset the caller's copy when the
    // archive is closed.
    virtual void CloseArchive(IDataArchive*& archive) = 0;
    virtual void CloseAllArchives() = 0;

    // The buffer is a non-const reference, so the implementation is allowed to change or take over
    // the caller's contents.
    virtual IDataStream* CreateMemStream(StringPtr name, MemBuffer& buffer, const Hash128& digest) = 0;
    virtual IDataStream* CreateEmptyMemStream(StringPtr name, _dword length, const Hash128& digest) = 0;
    // After a successful open the callback set by SetOpenCallback runs with the canonical name.
    virtual IDataStream* OpenResource(StringPtr name) = 0;
    virtual IDataStream* GrabStream(IDataStream* stream) = 0;
    // Like CloseArchive, takes the pointer by reference so the caller's copy can be changed.
    virtual bool ReleaseStream(IDataStream*& stream) = 0;

    virtual bool WriteResourceBuffer(StringPtr name, const MemBuffer& buffer, const Hash128& digest) = 0;
    virtual bool WriteResource(StringPtr name, const void* data, _dword size, const Hash128& digest) = 0;
    // Same parameters as WriteResourceBuffer and WriteResource, in a separate pair of slots.
    virtual bool WriteLooseResourceBuffer(StringPtr name, const MemBuffer& buffer, const Hash128& digest) = 0;
    virtual bool WriteLooseResource(StringPtr name, const void* data, _dword size, const Hash128& digest) = 0;
    virtual bool DeleteResource(StringPtr name) = 0;
    // Length and digest are output parameters; read them only when the call returns true.
    virtual bool GetResourceInfo(StringPtr name, _dword& length, Hash128& digest) = 0;
    virtual bool ResourceExists(StringPtr name) = 0;

    virtual void ResetLoadFailures() = 0;
    virtual _dword GetLoadFailures() = 0;
    virtual void SetPackKey(StringPtr key) = 0;
    virtual StringPtr GetPackKey() = 0;
    virtual void SetEnabled(bool enabled) = 0;
    virtual bool IsEnabled() = 0;

    // Fills a data buffer and an info buffer, where LoadResourceData fills only one buffer.
    virtual bool LoadResource(StringPtr name, MemBuffer& data, MemBuffer& info, bool decompress) = 0;
    virtual bool LoadResourceData(StringPtr name, MemBuffer& buffer, bool decompress) = 0;
    virtual bool CopyResource(StringPtr source, StringPtr target) = 0;
    virtual bool MoveResource(StringPtr source, StringPtr target) = 0;
    virtual bool CompareResources(StringPtr a, StringPtr b) = 0;

    virtual _dword GetSearchPathCount() = 0;
    virtual StringPtr GetSearchPath(_dword index) = 0;
    virtual void AddSearchPath(StringPtr path) = 0;
    virtual void RemoveSearchPath(StringPtr path) = 0;
    virtual void ClearSearchPaths() = 0;

    // Passes two untyped context pointers along with the callback and returns a _dword.
    virtual _dword EnumerateResources(ResourceCallback callback, void* context1, void* context2) = 0;

protected:
    // Protected and virtual: derived classes are destroyed through their own code, not through
    // this interface.
    virtual ~IResourceManager() {}
};

} // namespace Tavro
