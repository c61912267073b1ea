// The system's texts as std::wstring, for comparisons in tests and their
// failure messages; a null character pointer reads "<null>".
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
    return Text(Tavro::StringPtr(text));
}

} // namespace TavroTest
