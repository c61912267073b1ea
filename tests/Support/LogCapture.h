// Test helper: replaces the trace and error sinks with recorders for its
// lifetime, so that tests can see every line that reaches a sink.
//
//   LogCapture log;                           // separate trace and error sinks
//   LogCapture shared(LogCapture::_SHARED);   // one sink for both
// The date-time stamps are switched off while capturing (so that every call is
// one line) unless the stamps flag asks for them.
//   ... code under test ...
//   EXPECT_TRUE(log.ErrorContains(L"[KL] Out of memory"));
#pragma once

#include <string>
#include <vector>

#include "Common/Kernel.h"

class LogCapture
{
public:
    enum Mode { _SEPARATE, _SHARED };

    struct Call
    {
        bool         mError;     // written to the error sink (when separate)
        std::wstring mText;
        bool         mNewline;
    };

    explicit LogCapture(Mode mode = _SEPARATE, bool stamps = false)
    {
        mSavedTimestamp        = Tavro::sLogTimestamp;
        Tavro::sLogTimestamp   = stamps ? 1 : 0;
        mSavedTrace            = TraceSink();
        mSavedError            = ErrorSink();
        TraceSink().mWrite     = &LogCapture::WriteTrace;
        TraceSink().mContext   = this;
        ErrorSink().mWrite     = mode == _SHARED ? &LogCapture::WriteTrace : &LogCapture::WriteError;
        ErrorSink().mContext   = this;
    }

    ~LogCapture()
    {
        TraceSink() = mSavedTrace;
        ErrorSink() = mSavedError;
        Tavro::sLogTimestamp = mSavedTimestamp;
    }

    const std::vector<Call>& Calls() const { return mCalls; }

    // The texts written to one sink, each call on its own.
    std::vector<std::wstring> Texts(bool error) const
    {
        std::vector<std::wstring> texts;
        for (const Call& call : mCalls)
            if (call.mError == error)
                texts.push_back(call.mText);
        return texts;
    }

    bool TraceContains(const std::wstring& part) const { return Contains(false, part); }
    bool ErrorContains(const std::wstring& part) const { return Contains(true, part); }

    void Clear() { mCalls.clear(); }

private:
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

#if TAVRO_LOADING_SCREEN
    static Tavro::LogSink& TraceSink() { return Tavro::TraceOutputRecord::Get()->mTraceSink; }
    static Tavro::LogSink& ErrorSink() { return Tavro::TraceOutputRecord::Get()->mErrorSink; }
#else
    static Tavro::LogSink& TraceSink() { return Tavro::Kernel::GetInstance()->mTraceSink; }
    static Tavro::LogSink& ErrorSink() { return Tavro::Kernel::GetInstance()->mErrorSink; }
#endif

    bool Contains(bool error, const std::wstring& part) const
    {
        for (const Call& call : mCalls)
            if (call.mError == error && call.mText.find(part) != std::wstring::npos)
                return true;
        return false;
    }

    static void WriteTrace(const wchar_t* text, void* context, bool newline)
    {
        static_cast<LogCapture*>(context)->mCalls.push_back({false, text, newline});
    }

    static void WriteError(const wchar_t* text, void* context, bool newline)
    {
        static_cast<LogCapture*>(context)->mCalls.push_back({true, text, newline});
    }

    Tavro::LogSink    mSavedTrace;
    Tavro::LogSink    mSavedError;
    Tavro::_byte      mSavedTimestamp;
    std::vector<Call> mCalls;
};
