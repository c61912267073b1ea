/*
 * Converts text between UTF-16 strings and UTF-8 bytes for the script host. Each conversion writes
 * into the caller's stack buffer first, and into a block of its own when that buffer is too small.
 * ReleaseText frees a result with free only when it is not that buffer.
 */
#include "Script/ScriptText.h"

#include <stdlib.h>

#include "Common/StringEncoding.h"

namespace Tavro
{
namespace ScriptText
{

char* ToUtf8(StringPtr text, char* buffer, _dword capacity, _dword* length)
{
    bool truncated = false;
    _dword count = 0;
    char* result = StringEncoding::WideToUtf8(buffer, capacity, text.Get(), StringEncoding::_TO_NUL, &count,
                                              &truncated);
    // Without a buffer the first conversion already made the block.
    if (buffer != _null && (truncated || capacity == 0))
        result = StringEncoding::WideToUtf8(_null, 0, text.Get(), StringEncoding::_TO_NUL, &count);
    // The reported length is 0 whenever the conversion gave no result.
    if (length != _null)
        *length = result != _null ? count : 0;
    return result;
}

wchar_t* ToWide(const char* text, size_t count, wchar_t* buffer, _dword capacity, _dword* length)
{
    bool truncated = false;
    _dword units = 0;
    // Byte counts of 0xFFFFFFFE or more are capped there so they fit the converter's 32-bit count.
    _dword bytes = count >= 0xFFFFFFFEu ? 0xFFFFFFFEu : (_dword) count;
    wchar_t* result = StringEncoding::Utf8ToWide(buffer, capacity, text, bytes, &units, &truncated);
    // A truncated or zero-capacity result in the buffer is dropped, and the whole text is
    // converted again into a new block.
    if (buffer != _null && (truncated || capacity == 0))
        result = StringEncoding::Utf8ToWide(_null, 0, text, bytes, &units);
    if (length != _null)
        *length = result != _null ? units : 0;
    return result;
}

void ReleaseText(void* text, const void* buffer)
{
    if (text != _null && text != buffer)
        free(text);
}

} // namespace ScriptText
} // namespace Tavro
