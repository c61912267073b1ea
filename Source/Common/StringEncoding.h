// Conversions between UTF-16 (the text inside the system), UTF-8 (the script
// engine, JSON and the web) and the system's ANSI code page (a few system
// calls and text files in encoding 0).
//
// Every function takes a destination array and its capacity in its own units
// (bytes for UTF-8 and ANSI, 16-bit units for UTF-16), the capacity counting
// the terminating NUL; or a null destination, in which case a block of exactly
// the converted length plus one unit is allocated with malloc and the caller
// releases it with free(). Each returns the destination (the caller's array or
// the new block; null only when the new block could not be allocated).
// Reported lengths never count the terminating NUL.
#pragma once

#include "Common/String.h"
#include "Common/Types.h"

namespace Tavro
{
namespace StringEncoding
{

// Source count meaning "up to the first NUL" for the UTF-8 pair.
const _dword _TO_NUL = 0xFFFFFFFF;

// UTF-16 to UTF-8, one 16-bit unit at a time (a surrogate pair becomes two
// 3-byte sequences). A destination too small cuts the text at a character
// boundary and sets *truncated; a capacity of 0 writes nothing at all.
char* WideToUtf8( char* dest, _dword capacity, const wchar_t* str, _dword count = _TO_NUL,
                  _dword* length = _null, bool* truncated = _null );

// UTF-8 of text into buffer, cut at a character boundary to fit capacity
// bytes with the NUL (nothing written for a capacity of 0); returns buffer.
// *length gets the byte count.
char* ToUtf8( char* buffer, _dword capacity, StringPtr text, _dword* length = _null );

// UTF-8 to UTF-16. Bytes that start no 1-, 2- or 3-byte character are
// skipped, an unfinished last character is dropped, continuation bytes are
// not checked. A destination too small cuts the text and sets *truncated.
wchar_t* Utf8ToWide( wchar_t* dest, _dword capacity, const char* str, _dword count = _TO_NUL,
                     _dword* length = _null, bool* truncated = _null );

// UTF-16 to the system code page. A count of -1 converts up to and including
// the NUL. A destination too small keeps the longest head of whole characters
// that fits (a double-byte character is never split).
char* WideToAnsi( char* dest, _dword capacity, const wchar_t* str, int count = -1,
                  _dword* length = _null );

// The system code page to UTF-16, with the same rules as WideToAnsi.
wchar_t* AnsiToWide( wchar_t* dest, _dword capacity, const char* str, int count = -1,
                     _dword* length = _null );

} // namespace StringEncoding
} // namespace Tavro
