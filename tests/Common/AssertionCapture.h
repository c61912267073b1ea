// Test helper: collects what the error sink receives while it lives, so that
// a test can check which assertions were reported.
#pragma once

#include <string>

#include "Common/Kernel.h"

class AssertionCapture
{
public:
    AssertionCapture() : mSaved(Tavro::Kernel::GetInstance()->mErrorSink)
    {
        Tavro::Kernel::GetInstance()->mErrorSink = Tavro::LogSink{&Write, this};
    }

    ~AssertionCapture() { Tavro::Kernel::GetInstance()->mErrorSink = mSaved; }

    // Everything written so far.
    const std::wstring& GetText() const { return mText; }

    // True when "expression" was reported from path:line.
    bool Reported(const wchar_t* expression, const wchar_t* path, int line) const
    {
        std::wstring entry = std::wstring(L"Assertion Failed : ") + expression + L"\r\n" + path + L":" +
                             std::to_wstring(line);
        for (size_t at = mText.find(entry); at != std::wstring::npos; at = mText.find(entry, at + 1))
        {
            size_t end = at + entry.size();
            if (end == mText.size() || mText[end] < L'0' || mText[end] > L'9')
                return true;
        }
        return false;
    }

    bool IsEmpty() const { return mText.empty(); }

private:
    static void Write(const wchar_t* text, void* context, bool)
    {
        static_cast<AssertionCapture*>(context)->mText += text;
    }

    Tavro::LogSink mSaved;
    std::wstring mText;
};
