// The download benchmarks' server in a process of its own (TavroLinkServer,
// beside the benchmark): started with the body and the link, ended with the
// benchmark (a job object ends it also when the benchmark dies). Its log
// gives the requests in their order, each with its connection, and when
// answers' last bytes went.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "LinkModel.h"
#include "WholeFile.h"
#include "Support/ProgramFolder.h"

namespace TavroBench
{

// A line of the server's log: a request as it came ("asked") or an answer
// whose body went out whole ("sent"), with its Range header as asked, the
// performance counter then and the number of its connection (1 for the first
// the server accepted, and so on).
struct LinkEvent
{
    bool        mSent;
    std::string mRange;
    long long   mCounter;
    unsigned    mConnection;
};

class LinkServerProcess
{
public:
    LinkServerProcess() = default;
    ~LinkServerProcess() { Stop(); }
    LinkServerProcess(const LinkServerProcess&) = delete;
    LinkServerProcess& operator=(const LinkServerProcess&) = delete;

    // Writes the body beside the log in the temporary folder and starts the
    // server on the link; false when it does not say its port. A server on
    // cores of its own takes those the benchmark was not given, if any (as a
    // server on a machine of its own, it then takes no time from what the
    // benchmark measures); else it shares the benchmark's.
    bool Start(const std::string& body, const LinkModel& link, bool ownCores = false)
    {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        std::wstring stem = std::wstring(temp) + L"tavro-link-server-" + std::to_wstring(GetCurrentProcessId()) +
                            L"-" + std::to_wstring(GetTickCount());
        mBodyPath = stem + L".bin";
        mLogPath = stem + L".log";
        if (!WriteWhole(mBodyPath, body))
            return false;
        DeleteFileW(mLogPath.c_str());
        std::wstring command = L"\"" + TavroTest::ProgramFolder() + L"\\TavroLinkServer.exe\" \"" + mBodyPath +
                               L"\" " + std::to_wstring(link.mFirstByteMs) + L" " +
                               std::to_wstring(link.mBytesPerSecond) + L" " + std::to_wstring(_LINK_STEP_MS) +
                               L" \"" + mLogPath + L"\"";
        return Launch(command, ownCores) && ReadPort();
    }

    void Stop()
    {
        if (mInput != nullptr)
            CloseHandle(mInput);
        if (mJob != nullptr)
            CloseHandle(mJob);  // ends the server with its job
        if (mOutput != nullptr)
            CloseHandle(mOutput);
        if (mProcess != nullptr)
        {
            WaitForSingleObject(mProcess, 5000);
            CloseHandle(mProcess);
        }
        mInput = mOutput = mJob = mProcess = nullptr;
        if (!mBodyPath.empty())
            DeleteFileW(mBodyPath.c_str());
        if (!mLogPath.empty())
            DeleteFileW(mLogPath.c_str());
        mBodyPath.clear();
        mLogPath.clear();
    }

    std::string Url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(mPort) + path;
    }
    std::wstring WideUrl(const std::string& path) const
    {
        std::string url = Url(path);
        return std::wstring(url.begin(), url.end());
    }

    // The Range headers of the requests since the last ClearRequests, in
    // their order ("" for none).
    std::vector<std::string> Requests() const
    {
        std::vector<std::string> ranges;
        for (const LinkEvent& event : Since())
            if (!event.mSent)
                ranges.push_back(event.mRange);
        return ranges;
    }
    // The counter when the last answer since then went out whole; 0 none.
    long long LastByte() const
    {
        long long last = 0;
        for (const LinkEvent& event : Since())
            if (event.mSent)
                last = std::max(last, event.mCounter);
        return last;
    }
    void ClearRequests() { mCleared = ReadLog().size(); }

    // The log's lines since the last ClearRequests, in their order.
    std::vector<LinkEvent> Events() const { return Since(); }

    // Waits until every request since the last ClearRequests has its answer
    // sent whole in the log (the server notes an answer a moment after its
    // last byte went, so a client may be done first); false when one still
    // has none after the given time (a client gave it up).
    bool WaitForAnswers(int milliseconds) const
    {
        DWORD start = GetTickCount();
        for (;;)
        {
            size_t asked = 0, sent = 0;
            for (const LinkEvent& event : Since())
                (event.mSent ? sent : asked)++;
            if (sent >= asked)
                return true;
            if (GetTickCount() - start >= (DWORD) milliseconds)
                return false;
            Sleep(1);
        }
    }

    // The log's events since the last ClearRequests, in their order.
    std::vector<LinkEvent> Since() const
    {
        std::vector<LinkEvent> all = ReadLog();
        return std::vector<LinkEvent>(all.begin() + std::min(mCleared, all.size()), all.end());
    }

private:
    bool Launch(std::wstring& command, bool ownCores)
    {
        SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
        HANDLE inputRead = nullptr, outputWrite = nullptr;
        if (!CreatePipe(&inputRead, &mInput, &inherit, 0) || !CreatePipe(&mOutput, &outputWrite, &inherit, 0))
            return false;
        SetHandleInformation(mInput, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(mOutput, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = inputRead;
        startup.hStdOutput = outputWrite;
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        PROCESS_INFORMATION process = {};
        bool started = CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr,
                                      nullptr, &startup, &process) != 0;
        CloseHandle(inputRead);
        CloseHandle(outputWrite);
        if (!started)
            return false;
        mProcess = process.hProcess;
        mJob = CreateJobObjectW(nullptr, nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (mJob != nullptr)
        {
            SetInformationJobObject(mJob, JobObjectExtendedLimitInformation, &limits, sizeof(limits));
            AssignProcessToJobObject(mJob, mProcess);
        }
        DWORD_PTR own = 0, machine = 0;
        if (ownCores && GetProcessAffinityMask(GetCurrentProcess(), &own, &machine) && (machine & ~own) != 0)
            SetProcessAffinityMask(mProcess, machine & ~own);
        ResumeThread(process.hThread);
        CloseHandle(process.hThread);
        return true;
    }

    bool ReadPort()
    {
        std::string line;
        char c = 0;
        DWORD read = 0;
        while (line.size() < 64 && ReadFile(mOutput, &c, 1, &read, nullptr) && read == 1 && c != '\n')
            line += c;
        return std::sscanf(line.c_str(), "port %d", &mPort) == 1 && mPort > 0;
    }

    std::vector<LinkEvent> ReadLog() const
    {
        std::vector<LinkEvent> answers;
        FILE* log = _wfopen(mLogPath.c_str(), L"rb");
        if (log == nullptr)
            return answers;
        char line[512];
        while (std::fgets(line, sizeof(line), log) != nullptr)
        {
            std::string text(line);
            size_t first = text.find('\t');
            size_t second = first == std::string::npos ? first : text.find('\t', first + 1);
            size_t third = second == std::string::npos ? second : text.find('\t', second + 1);
            if (third == std::string::npos)
                continue;
            answers.push_back({text.compare(0, first, "sent") == 0, text.substr(first + 1, second - first - 1),
                               std::strtoll(text.c_str() + second + 1, nullptr, 10),
                               (unsigned) std::strtoul(text.c_str() + third + 1, nullptr, 10)});
        }
        std::fclose(log);
        return answers;
    }

    HANDLE       mProcess = nullptr;
    HANDLE       mJob = nullptr;
    HANDLE       mInput = nullptr;   // the server serves until this closes
    HANDLE       mOutput = nullptr;
    int          mPort = 0;
    size_t       mCleared = 0;
    std::wstring mBodyPath;
    std::wstring mLogPath;
};

} // namespace TavroBench
