// Test helper for the stand-in controls: the journal of the calls they
// received, one line a call, written from any thread and read back by the
// test programs through the stand-in's exports.
#pragma once

#include <cstdarg>
#include <cwchar>
#include <mutex>
#include <string>
#include <vector>

class StandInJournal
{
public:
    // One line from a printf-style format ("%ls" for wide texts).
    void Add(const wchar_t* format, va_list arguments)
    {
        wchar_t line[4096];
        int length = vswprintf(line, sizeof(line) / sizeof(line[0]), format, arguments);
        if (length < 0)
            line[sizeof(line) / sizeof(line[0]) - 1] = 0;
        std::lock_guard<std::mutex> guard(mLock);
        mLines.push_back(line);
    }

    // The lines, each ended by "\n", copied into the buffer (cut to its
    // capacity, always NUL-ended); the characters the whole text needs.
    int Read(wchar_t* buffer, int capacity)
    {
        std::wstring text;
        {
            std::lock_guard<std::mutex> guard(mLock);
            for (const std::wstring& line : mLines)
                text += line + L"\n";
        }
        if (buffer != nullptr && capacity > 0)
        {
            size_t count = text.size() < (size_t) capacity - 1 ? text.size() : (size_t) capacity - 1;
            wmemcpy(buffer, text.data(), count);
            buffer[count] = 0;
        }
        return (int) text.size() + 1;
    }

    void Clear()
    {
        std::lock_guard<std::mutex> guard(mLock);
        mLines.clear();
    }

private:
    std::mutex mLock;
    std::vector<std::wstring> mLines;
};
