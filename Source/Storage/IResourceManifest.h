// IResourceManifest: the table of contents of a game's resources, as its
// users see it. Operations in slot order.
#pragma once

#include "Common/Hash128.h"
#include "Common/String.h"
#include "Common/Types.h"

namespace Tavro
{

// Only declared; the interface uses them by reference.
class MemBuffer;
class TextReader;

// Called once per entry, in load order, by EnumerateEntries.
typedef bool (*ManifestEntryCallback)(StringPtr name, _dword length, _dword offset, const Hash128& digest,
                                      StringPtr group, void* contextA, void* contextB);

// Pure interface with a protected destructor; its life ends through Release.
class IResourceManifest
{
public:
    virtual void Release() = 0;
    virtual bool IsEnabled() = 0;
    virtual void SetEnabled(bool enabled) = 0;
    virtual StringPtr GetName() = 0;
    virtual void SetName(StringPtr name) = 0;
    virtual StringPtr GetPath() = 0;
    virtual void SetPath(StringPtr path) = 0;
    virtual _dword GetTotalSize() = 0;
    virtual bool LoadText(TextReader& reader) = 0;
    virtual bool LoadBinary(MemBuffer& buffer) = 0;
    virtual bool LoadFromResource(StringPtr name) = 0;
    virtual bool SaveText(StringPtr path) = 0;
    // Length, offset, digest and group come back through references; use them only when the call
    // returns true.
    virtual bool GetEntry(StringPtr name, _dword& length, _dword& offset, Hash128& digest, String& group) = 0;
    virtual bool GetEntryLength(StringPtr name, _dword& length) = 0;
    virtual bool HasEntry(StringPtr name) = 0;
    virtual void Clear() = 0;
    virtual _dword GetEntryCount() = 0;
    virtual _dword GetGroupCount() = 0;
    virtual StringPtr GetGroup(_dword index) = 0;
    virtual bool HasGroup(StringPtr name) = 0;
    // EnumerateEntries calls the callback once per entry in load order, with the two context
    // pointers, and returns a _dword.
    virtual _dword EnumerateEntries(ManifestEntryCallback callback, void* contextA, void* contextB) = 0;

protected:
    virtual ~IResourceManifest() {}
};

} // namespace Tavro
