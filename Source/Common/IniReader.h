// IniReader: a TextReader without separators that looks a key up in a section
// of an INI-style text.
#pragma once

#include "Common/String.h"
#include "Common/TextReader.h"

namespace Tavro
{

class IniReader : public TextReader
{
public:
    IniReader( );

    // The value of key in section (both without regard to ASCII case), trimmed
    // of blanks, tabs and line ends; quotes and trailing comments stay in it.
    // The first matching key of the first matching section wins. False when
    // the key is not found; the search also ends with false at the next
    // section head, and at a line of the section that is not a comment, a
    // section head or a key line.
    bool GetValue( StringPtr section, StringPtr key, String& value );
};

} // namespace Tavro
