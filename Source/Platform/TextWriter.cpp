/*
 * Converts wide text to the writer's encoding and appends it to its File. UTF-16LE goes out as its
 * own bytes, while UTF-8 and ANSI are converted into a buffer that Write frees after the file
 * write.
 */
#include "Platform/TextWriter.h"

#include <cstdlib>

#include "Common/StringEncoding.h"

namespace Tavro
{

TextWriter::TextWriter() : mEncoding(_TEXT_ANSI)
{
}

File& TextWriter::GetFile()
{
    return mFile;
}

void TextWriter::SetEncoding(_dword encoding)
{
    mEncoding = encoding;
}

_dword TextWriter::GetEncoding() const
{
    return mEncoding;
}

bool TextWriter::Write(const wchar_t* text)
{
    if (!mFile.IsOpen())
        return false;
    // An empty or null text counts as written, but only on an open file.
    if (text == _null || text[0] == 0)
        return true;

    if (mEncoding == _TEXT_UTF16LE)
        return mFile.Write(text, WideTextLength(text) * sizeof(wchar_t));

    _dword length = 0;
    char* bytes = mEncoding == _TEXT_UTF8
        ? StringEncoding::WideToUtf8(_null, 0, text, StringEncoding::_TO_NUL, &length)
        : StringEncoding::WideToAnsi(_null, 0, text, -1, &length);
    if (bytes == _null)
        return false;   // no memory for the converted text
    bool result = length == 0 || mFile.Write(bytes, length);
    free(bytes);
    return result;
}

} // namespace Tavro
