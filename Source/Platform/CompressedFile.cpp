/*
 * Replaces a compressed file on disk with its decompressed content. A header check decides whether
 * there is anything to do. The data then streams through two callbacks that adapt File to the
 * compression reader and writer, into a ".tmp" file beside the original, which replaces the
 * original only when everything succeeded.
 */
#include "Platform/FileSystem.h"

#include "Common/Compression.h"
#include "Common/StringFormatter.h"
#include "Platform/File.h"

namespace Tavro
{

// Compressed files of 0x80000000 bytes or more are refused.
static const _qword _MAX_COMPRESSED_FILE = 0x80000000ULL;

bool IsCompressedFile(StringPtr path)
{
    File file;
    _byte header[Compression::_HEADER_SIZE];
    _dword count = 0;
    if (!file.OpenRead(path) || !file.Read(header, sizeof(header), &count) || count != sizeof(header))
        return false;
    return Compression::IsCompressed(header, sizeof(header));
}

// The length comes in as the size wanted and goes out as the count read, so a short read at the
// end of the file is not an error.
static bool ReadFromFile(void* file, void* buffer, _dword& length)
{
    return ((File*) file)->Read(buffer, length, &length);
}

static bool WriteToFile(void* file, const void* buffer, _dword& length)
{
    return ((File*) file)->Write(buffer, length);
}

bool DecompressFileInPlace(StringPtr path)
{
    if (!IsCompressedFile(path))
        return true;
    File source;
    if (!source.OpenReadWrite(path) || source.GetSize() >= _MAX_COMPRESSED_FILE)
        return false;

    String temporary = StringFormatter::Format(L"%ls.tmp", path.Get());
    File target;
    bool decompressed = target.Create(temporary)
        && Compression::DecompressStream(ReadFromFile, &source, WriteToFile, &target);
    source.Close();
    target.Close();

    // The temporary file replaces the compressed one in one step, so a
    // failure at any point leaves the original file as it was.
    if (!decompressed || !MoveFileExW(temporary.Get(), path.Get(), MOVEFILE_REPLACE_EXISTING))
    {
        DeleteFileForced(temporary);
        return false;
    }
    return true;
}

} // namespace Tavro
