// Texts between wide characters and UTF-8 bytes, for tests and stand-ins that
// meet the system's texts as bytes: server addresses, files, records.
#pragma once

#include <windows.h>

#include <string>

namespace TavroTest {

inline std::wstring Wide(const std::string& bytes)
{
    if (bytes.empty())
        return std::wstring();
    int count = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), (int) bytes.size(), nullptr, 0);
    std::wstring text((size_t) count, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, bytes.data(), (int) bytes.size(), &text[0], count);
    return text;
}

inline std::string Narrow(const std::wstring& text)
{
    if (text.empty())
        return std::string();
    int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), (int) text.size(), nullptr, 0, nullptr, nullptr);
    std::string bytes((size_t) size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), (int) text.size(), &bytes[0], size, nullptr, nullptr);
    return bytes;
}

} // namespace TavroTest
