// Test helper for the stand-in controls: the journal of the calls they
// received, one line a call, written from any thread and read back by the
// test programs through the stand-in's exports (StandInJournal::Lines).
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

    // A stand-in's export that reads its journal as Read does.
    typedef int (*ReadExport)(wchar_t* buffer, int capacity);

    // The journal's lines, read through the export (in the test program).
    static std::vector<std::wstring> Lines(ReadExport read)
    {
        int size = read(nullptr, 0);
        std::wstring text(size > 0 ? size : 1, L'\0');
        read(&text[0], (int) text.size());
        std::vector<std::wstring> lines;
        size_t start = 0;
        for (size_t end; (end = text.find(L'\n', start)) != std::wstring::npos; start = end + 1)
            lines.push_back(text.substr(start, end - start));
        return lines;
    }

private:
    std::mutex mLock;
    std::vector<std::wstring> mLines;
};
