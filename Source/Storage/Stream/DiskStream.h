// DiskStream: a stream over a file of its own, which it closes when it is
// destroyed. Reads and writes go to the file's position; the stream length
// (the file's size when the stream was made) is not consulted.
#pragma once

#include "Platform/File.h"
#include "Storage/Stream/DataStream.h"

namespace Tavro
{

class DiskStream : public DataStream
{
public:
    // Takes over the open file (the caller's File is left closed).
    DiskStream(PlatformLock* ownerLock, StreamCount* streams, StringPtr name, File& file);

    bool Read(void* destination, _dword length, _dword offset) override;
    bool Write(const void* source, _dword length, _dword offset) override;

private:
    static _dword SizeOf(const File& file);

    File mFile;
};

} // namespace Tavro
