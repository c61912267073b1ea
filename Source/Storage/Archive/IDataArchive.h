// IDataArchive: one collection of resources (a folder, a pack file, memory)
// behind one interface. Names handed to the resource operations are relative
// to the archive and already canonical.
#pragma once

#include "Common/Hash128.h"
#include "Common/String.h"
#include "Common/Types.h"

namespace Tavro
{

class IDataStream;
class MemBuffer;

// Called once per resource name by EnumerateResources; the contexts are the
// caller's, passed through unchanged.
typedef bool (*ResourceCallback)(StringPtr name, void* context1, void* context2);

class IDataArchive
{
public:
    // Type codes of the archive kinds (there is no code 4).
    enum
    {
        _TYPE_DISK  = 0,
        _TYPE_MEM   = 1,
        _TYPE_HASH  = 2,
        _TYPE_CHUNK = 3,
        _TYPE_ZIP   = 5,
    };

    virtual _dword GetType() = 0;
    virtual StringPtr GetPath() = 0;
    virtual StringPtr GetName() = 0;
    virtual _dword GetVersion() = 0;
    virtual void SetVersion(_dword version) = 0;
    virtual bool IsReadOnly() = 0;
    // A stream with one reference, which the caller gives back through the
    // resource manager; null when the resource is not here.
    virtual IDataStream* OpenStream(StringPtr name) = 0;
    virtual bool WriteResource(StringPtr name, const void* data, _dword size, const Hash128& digest) = 0;
    virtual bool RemoveResource(StringPtr name) = 0;
    virtual bool GetResourceInfo(StringPtr name, _dword& length, Hash128& digest) = 0;
    virtual bool HasResource(StringPtr name) = 0;
    // With a null callback only the count of resources.
    virtual _dword EnumerateResources(ResourceCallback callback, void* context1, void* context2) = 0;
    // The archive image of every resource, into the buffer.
    virtual void SaveToImage(MemBuffer& image) = 0;
    virtual ~IDataArchive() {}
};

} // namespace Tavro
