// Writes wide text to a File in one of three encodings.
#pragma once

#include "Common/Types.h"
#include "Platform/File.h"

namespace Tavro
{

// Encoding codes, the same that the text reader uses.
enum
{
    _TEXT_ANSI = 0,    // the system code page
    _TEXT_UTF16LE = 1,
    _TEXT_UTF8 = 2,
};

// A File with an encoding code. A new writer is closed and writes ANSI; the
// owner opens its file and may set the encoding first. Text is written as it
// stands: no terminator, byte-order mark or line end is added.
class TextWriter
{
public:
    TextWriter();

    File& GetFile();
    void SetEncoding(_dword encoding);
    _dword GetEncoding() const;

    // Writes a NUL-terminated text at the file's current position; any
    // encoding code other than UTF-16LE and UTF-8 writes ANSI.
    bool Write(const wchar_t* text);

private:
    File mFile;
    _dword mEncoding;
};

} // namespace Tavro
