// PackArchive: an archive kept in one pack file, opened read-write or
// read-only, whose own data begins at a base offset inside the file.
#pragma once

#include "Platform/File.h"
#include "Platform/FileView.h"
#include "Storage/Archive/DataArchive.h"

namespace Tavro
{

class PackArchive : public DataArchive
{
public:
    // Pack positions are 32-bit: a base offset must stay below 4 GB.
    static const _qword _POSITION_LIMIT = 0x100000000ull;

    PackArchive(PlatformLock* ownerLock, StreamCount* streams, StringPtr path, StringPtr name);

protected:
    // Writable: the file read-write, else read-only with the read-only flag
    // set; not writable: read-only. Stores the choice and the base offset and
    // moves the opened file to the base. False when the file cannot be opened
    // at all or the base offset lies at or beyond 4 GB.
    bool OpenFile(StringPtr path, bool writable, _qword baseOffset);

    File     mReadWriteFile;
    File     mReadOnlyFile;
    // A view of the read-only file for the streams' reads, made by the kinds
    // that want one. While it exists the file cannot be cut or replaced.
    FileView mReadOnlyView;
    _byte    mWritable;
    _qword   mBaseOffset;
};

} // namespace Tavro
