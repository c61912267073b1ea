// PackStream: a stream over a region of a pack file that belongs to its
// archive (which must outlive the stream). Bytes stored scrambled are
// unscrambled with the resource manager's pack key as they are read.
// Given a mapped view of the file, reads that lie within it are copied from
// the view; others go through the file.
#pragma once

#include "Platform/File.h"
#include "Platform/FileView.h"
#include "Storage/Stream/DataStream.h"

namespace Tavro
{

class PackStream : public DataStream
{
public:
    // base: the file position of the resource's first byte; view: a view of
    // the same file (owned by the archive, like the file), or null.
    PackStream(PlatformLock* ownerLock, StreamCount* streams, StringPtr name, File* file, _qword base, _dword length,
               const Hash128& digest, bool scrambled, const FileView* view = _null);

    bool Read(void* destination, _dword length, _dword offset) override;
    bool Write(const void* source, _dword length, _dword offset) override;
    // A region that reaches beyond the file's end fails before any block
    // of its length is made.
    bool ReadAll(MemBuffer& buffer, bool decompress) override;

    // Unscrambles (or scrambles) length bytes that sit at offset within a
    // resource, with the key derived from the pack key text.
    static void Unscramble(void* buffer, _dword length, _dword offset, StringPtr packKey);

private:
    File*           mFile;
    const FileView* mView;
    _qword          mBase;
    _byte           mScrambled;
};

} // namespace Tavro
