// Reading archives in tests: a resource's bytes through a stream of its own,
// a write, and the names an archive lists.
#pragma once

#include <string>
#include <vector>

#include "Common/MemBuffer.h"
#include "Storage/Stream/DataStream.h"
#include "Storage/Archive/IDataArchive.h"

namespace TavroTest
{

using namespace Tavro;

// The resource's bytes, "<none>" when the archive does not have it, or
// "<failed>" when its stream cannot be read whole.
inline std::string Read(IDataArchive* archive, const wchar_t* name)
{
    IDataStream* stream = archive->OpenStream(name);
    if (stream == nullptr)
        return "<none>";
    MemBuffer buffer;
    bool read = stream->ReadAll(buffer, false);
    DataStream::Release(stream);
    return read ? std::string((const char*) buffer.GetData(), buffer.GetSize()) : "<failed>";
}

inline bool Write(IDataArchive* archive, const wchar_t* name, const std::string& bytes)
{
    return archive->WriteResource(name, bytes.data(), (_dword) bytes.size(), Hash128());
}

// An enumeration callback that collects the names and always goes on.
inline bool CollectName(StringPtr name, void* names, void*)
{
    static_cast<std::vector<std::wstring>*>(names)->push_back(name.Get());
    return true;
}

inline std::vector<std::wstring> Names(IDataArchive* archive)
{
    std::vector<std::wstring> names;
    archive->EnumerateResources(&CollectName, &names, nullptr);
    return names;
}

} // namespace TavroTest
