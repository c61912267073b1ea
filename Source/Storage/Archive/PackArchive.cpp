// Opening of a pack archive's file.
#include "Storage/Archive/PackArchive.h"

#include "Common/Log.h"

namespace Tavro
{

PackArchive::PackArchive(PlatformLock* ownerLock, StreamCount* streams, StringPtr path, StringPtr name)
    : DataArchive(ownerLock, streams, path, name), mWritable(0), mBaseOffset(0)
{
}

bool PackArchive::OpenFile(StringPtr path, bool writable, _qword baseOffset)
{
    // Refused before any file is opened, so a bad offset leaves the archive's files untouched.
    if (baseOffset >= _POSITION_LIMIT)
    {
        LogFailure(L"[RM] Pack base offset beyond 4 GB refused: %ls", path.Get());
        return false;
    }
    File* opened = _null;
    // When a writable open fails, the read-only open is tried; mWritable still records the request
    // while mReadOnly records what was opened.
    if (writable && mReadWriteFile.OpenReadWrite(path))
    {
        mReadOnly = 0;
        opened    = &mReadWriteFile;
    }
    else if (mReadOnlyFile.OpenRead(path))
    {
        mReadOnly = 1;
        opened    = &mReadOnlyFile;
    }
    else
    {
        return false;
    }
    mWritable   = writable ? 1 : 0;
    mBaseOffset = baseOffset;
    // Only the file actually opened is moved; an offset of zero leaves it at the start.
    if (baseOffset != 0)
        opened->Seek(baseOffset);
    return true;
}

} // namespace Tavro
