// The counts read from outside a process follow what the process makes and
// releases: this process reads its own through a handle opened on it, as the
// whole-launcher tests read the launcher's.
#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <vector>

#include "ProcessCounts.h"

namespace
{

const int _MADE = 12;

// One kind of thing a process may leak: making one, releasing them all, and
// the count that must follow.
struct LeakKind
{
    const char*                   mName;
    std::function<void*()>        mMake;
    std::function<void(void*)>    mRelease;
    std::function<long long(const ProcessCounts&)> mCount;
    long long                     mEach;  // the count's growth per one made
};

struct ParkedThread
{
    HANDLE mThread;
    HANDLE mGo;
};

DWORD WINAPI Park(void* go)
{
    WaitForSingleObject((HANDLE) go, INFINITE);
    return 0;
}

const size_t _BLOCK = 4u << 20;

const LeakKind kKinds[] = {
    {"Events", [] { return (void*) CreateEventW(nullptr, TRUE, FALSE, nullptr); },
     [](void* made) { CloseHandle((HANDLE) made); }, [](const ProcessCounts& c) { return (long long) c.mHandles; }, 1},
    {"Brushes", [] { return (void*) CreateSolidBrush(RGB(1, 2, 3)); },
     [](void* made) { DeleteObject((HGDIOBJ) made); }, [](const ProcessCounts& c) { return (long long) c.mGdi; }, 1},
    {"Windows",
     [] { return (void*) CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr); },
     [](void* made) { DestroyWindow((HWND) made); }, [](const ProcessCounts& c) { return (long long) c.mUser; }, 1},
    {"Threads",
     [] {
         ParkedThread* parked = new ParkedThread;
         parked->mGo = CreateEventW(nullptr, TRUE, FALSE, nullptr);
         parked->mThread = CreateThread(nullptr, 0, &Park, parked->mGo, 0, nullptr);
         return (void*) parked;
     },
     [](void* made) {
         ParkedThread* parked = (ParkedThread*) made;
         SetEvent(parked->mGo);
         WaitForSingleObject(parked->mThread, INFINITE);
         CloseHandle(parked->mThread);
         CloseHandle(parked->mGo);
         delete parked;
     },
     [](const ProcessCounts& c) { return (long long) c.mThreads; }, 1},
    {"TouchedBlocks",
     [] {
         void* block = VirtualAlloc(nullptr, _BLOCK, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
         if (block != nullptr)
             memset(block, 1, _BLOCK);
         return block;
     },
     [](void* made) { VirtualFree(made, 0, MEM_RELEASE); },
     [](const ProcessCounts& c) { return (long long) c.mPrivateBytes; }, (long long) _BLOCK},
};

class ProcessCountsTest : public ::testing::TestWithParam<LeakKind>
{
};

} // namespace

TEST_P(ProcessCountsTest, FollowWhatTheProcessMakesAndReleases)
{
    const LeakKind& kind = GetParam();
    HANDLE self = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | SYNCHRONIZE, FALSE, GetCurrentProcessId());
    ASSERT_NE(nullptr, self);
    ProcessCounts before = ProcessCounts::Take(self, GetCurrentProcessId());
    std::vector<void*> made;
    for (int i = 0; i < _MADE; i++)
        made.push_back(kind.mMake());
    ProcessCounts during = ProcessCounts::Take(self, GetCurrentProcessId());
    for (void* one : made)
        kind.mRelease(one);
    ProcessCounts after = ProcessCounts::Take(self, GetCurrentProcessId());
    CloseHandle(self);
    for (void* one : made)
        ASSERT_NE(nullptr, one) << kind.mName;
    long long grown = kind.mCount(during) - kind.mCount(before);
    // Other threads of the test program (the C library's, Wine's) may make
    // a few of their own meanwhile.
    EXPECT_GE(grown, _MADE * kind.mEach) << kind.mName;
    EXPECT_LE(grown, _MADE * kind.mEach + kind.mEach * 3 + (kind.mEach > 1 ? (1 << 20) : 0)) << kind.mName;
    EXPECT_LE(kind.mCount(after), kind.mCount(before) + (kind.mEach > 1 ? (1 << 20) : 2)) << kind.mName;
}

INSTANTIATE_TEST_SUITE_P(Kinds, ProcessCountsTest, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<LeakKind>& info) { return std::string(info.param.mName); });

// The sampler takes the counts, each stamped with its time, from its start
// until the process ends.
TEST(ProcessCountsSamplerTest, SamplesUntilTheProcessEnds)
{
    wchar_t command[] = L"ping.exe -n 600 127.0.0.1";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    ASSERT_TRUE(CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                               &process));
    ProcessCountsSampler sampler(process.hProcess, process.dwProcessId);
    for (DWORD start = GetTickCount(); sampler.Samples().size() < 4 && GetTickCount() - start < 60000;)
        Sleep(50);
    TerminateProcess(process.hProcess, 0);
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process.hProcess, 60000));
    DWORD end = GetTickCount();
    // Ended with the process: no sample is taken once it has ended.
    sampler.Stop();
    std::vector<ProcessCounts> samples = sampler.Samples();
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    ASSERT_GE(samples.size(), 4u);
    for (size_t i = 1; i < samples.size(); i++)
    {
        EXPECT_GT(samples[i].mThreads, 0) << i;
        EXPECT_GT(samples[i].mHandles, 0) << i;
        EXPECT_GT(samples[i].mPrivateBytes, 0u) << i;
        EXPECT_GE((int) (samples[i].mTime - samples[i - 1].mTime), 200) << i;
    }
    EXPECT_LE((int) (samples.back().mTime - end), 0);
    EXPECT_EQ(samples.size() - 1, sampler.Between(samples[1].mTime, end + 1).size());
    ProcessCounts least = ProcessCountsSampler::Least(samples);
    ProcessCounts most = ProcessCountsSampler::Most(samples);
    EXPECT_LE(least.mThreads, most.mThreads);
    EXPECT_LE(least.mPrivateBytes, most.mPrivateBytes);
}
