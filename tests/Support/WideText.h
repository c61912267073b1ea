// The system's texts as std::wstring, for comparisons in tests and their
// failure messages; a null character pointer reads "<null>", and a String
// reads its whole length, characters after a null one too.
#pragma once

#include <string>

#include "Common/String.h"

namespace TavroTest {

inline std::wstring Text(Tavro::StringPtr text)
{
    return std::wstring(text.Get());
}

inline std::wstring Text(const wchar_t* text)
{
    return text == nullptr ? std::wstring(L"<null>") : std::wstring(text);
}

inline std::wstring Text(const Tavro::String& text)
{
    return std::wstring(text.Get(), text.Length());
}

} // namespace TavroTest
