// Format functions: printf-style formatting into buffers and Strings, and
// cutting texts into words or fields. Every function works on wide text and
// keeps no state.
//
// A "buffer" is a wide-character array with its length in characters; text
// copied into it is cut to length - 1 characters and always NUL-terminated.
#pragma once

#include <cstdarg>

#include "Common/Array.h"
#include "Common/String.h"
#include "Common/Types.h"

namespace Tavro
{

namespace StringFormatter
{

// printf-style formatting ("%ls" for wide text) into the buffer, cut to
// length - 1 characters and always terminated. Without a buffer or format
// nothing is written and the result is the empty text.
StringPtr FormatArgs( wchar_t* buffer, _dword length, const wchar_t* format, va_list arguments );
StringPtr FormatInto( wchar_t* buffer, _dword length, const wchar_t* format, ... );

// The formatted text, cut to _FORMAT_MAX - 1 characters.
enum { _FORMAT_MAX = 8192 };
String Format( const wchar_t* format, ... );

// Appends the words of a command line: blanks and tabs separate words,
// double quotes group them and are dropped; empty words are left out.
void SplitWords( StringPtr text, Array< String >& words );

// Appends the fields of the text between any of the separators, each
// trimmed of the characters of the trim set.
void Split( StringPtr text, Array< String >& fields, StringPtr division, StringPtr trim );

} // namespace StringFormatter

} // namespace Tavro
