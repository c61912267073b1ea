// FileSaver: a file written in pieces as SaveFile writes it whole. The pieces
// go into a temporary file beside it ("tav*.tmp", which
// SweepStaleTemporaryFiles knows); Commit puts that file in place of the
// named one, so nothing but a whole, committed file ever appears under its
// name. Abandon, or the end of the saver, deletes the temporary file.
#pragma once

#include "Common/String.h"
#include "Common/Types.h"
#include "Platform/File.h"

namespace Tavro
{

class FileSaver
{
public:
    FileSaver();
    // Abandons a file not committed.
    ~FileSaver();

    FileSaver(const FileSaver&) = delete;
    FileSaver& operator=(const FileSaver&) = delete;

    // Starts the file at path (its folders created) with room for size
    // bytes; false, with nothing left behind, when the path names a folder
    // or no temporary file can be written.
    bool Begin(StringPtr path, _dword size);

    // Appends the bytes; false when they cannot be written.
    bool Write(const void* data, _dword size);

    // Puts the written file in place of the one at the path (keeping that
    // one's attributes, its read-only flag aside); false, with the temporary
    // file deleted and the old file left, when it cannot.
    bool Commit();

    // Deletes the temporary file; nothing once committed or never begun.
    void Abandon();

    // The temporary file while one is open; empty otherwise.
    StringPtr GetTemporaryPath() const { return StringPtr(mTemporary.Get()); }

private:
    String mPath;
    String mTemporary;
    File   mFile;
};

} // namespace Tavro
