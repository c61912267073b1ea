// Text between the native side (UTF-16) and the engine (UTF-8), converted
// into a caller's buffer when it fits and into a block of its own (from
// malloc, released with ReleaseText) when it does not. Texts are never cut.
#pragma once

#include "Common/String.h"
#include "Common/Types.h"

namespace Tavro
{
namespace ScriptText
{

// UTF-8 of text into buffer (capacity bytes with the NUL), else a new block;
// *length gets the byte count. Null only when no block could be had.
char* ToUtf8(StringPtr text, char* buffer, _dword capacity, _dword* length = _null);

// UTF-16 of count bytes of UTF-8 into buffer (capacity units with the NUL),
// else a new block. Null only when no block could be had.
wchar_t* ToWide(const char* text, size_t count, wchar_t* buffer, _dword capacity, _dword* length = _null);

// Frees a result of the two conversions unless it is the caller's buffer.
void ReleaseText(void* text, const void* buffer);

} // namespace ScriptText
} // namespace Tavro
