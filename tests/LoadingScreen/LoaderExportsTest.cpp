// The library's exported interface, driven as the launcher drives it.
#include <gtest/gtest.h>

#include <windows.h>

#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <thread>

#include "LoadingScreen/LoaderLibrary.h"
#include "Platform/ScratchFolder.h"
#include "Platform/SystemTestSupport.h"
#include "Support/HeapUse.h"

using namespace LoaderTest;

namespace
{

// A package URL whose port refuses connections: the header download keeps
// trying, and the loader waits in stage 3 showing 0.01.
const wchar_t* const _UNREACHABLE_PACKAGE = L"http://127.0.0.1:1/game.toa";

} // namespace

TEST(LoaderExports, EveryExportIsFoundByItsExactName)
{
    HMODULE module = LoadLibraryW(LibraryPath().c_str());
    ASSERT_NE(module, nullptr);
    for (const char* name : {"_TavroCreate", "_TavroDelete", "_TavroSetup", "_TavroUpdate", "_TavroRender",
                             "_TavroMessage", "_TavroProgress", "_TavroStart"})
    {
        EXPECT_NE(reinterpret_cast<void*>(GetProcAddress(module, name)), nullptr) << name;
        // Only the names with the leading "_" are exported.
        EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(module, name + 1)), nullptr) << name + 1;
    }
    FreeLibrary(module);
}

// Loading the library leaves the host's library search as the host set it:
// a library named without a folder is still found where it was before (the
// scratch folder, current for the test).
class LoaderSearch : public TavroTest::ScratchTest
{
};

TEST_F(LoaderSearch, LoadingTheLibraryLeavesTheHostsLibrarySearchAlone)
{
    ASSERT_EQ(GetModuleHandleW(LibraryPath().c_str()), nullptr);
    ASSERT_TRUE(CopyFileW((SystemTest::ProgramFolder() + L"\\engine\\engine-unsigned.tob").c_str(),
                          At(L"tavrosearchprobe.dll").c_str(), FALSE));
    auto foundByName = [] {
        HMODULE found = LoadLibraryW(L"tavrosearchprobe.dll");
        if (found != nullptr)
            FreeLibrary(found);
        return found != nullptr;
    };
    EXPECT_TRUE(foundByName());
    HMODULE module = LoadLibraryW(LibraryPath().c_str());
    ASSERT_NE(module, nullptr);
    EXPECT_TRUE(foundByName());
    FreeLibrary(module);
}

TEST(LoaderExports, WithoutALoaderEachExportAnswersItsDefault)
{
    LoaderLibrary library;
    ASSERT_TRUE(library.IsBound());
    HWND window = MakeHostWindow();
    EXPECT_EQ(library.mMessage(window, WM_MOUSEMOVE, 1, 2), 1);
    EXPECT_EQ(library.mProgress(), 0.0f);
    EXPECT_EQ(library.mUpdate(window, 16), 1);
    library.mSetup(nullptr, nullptr);
    library.mSetup(L"toaurl", _UNREACHABLE_PACKAGE);
    library.mRender(window);
    library.mStart();
    EXPECT_EQ(library.mProgress(), 0.0f);
    // Clearing an empty slot succeeds.
    EXPECT_EQ(library.mDelete(window), 1);
    DestroyWindow(window);
}

TEST(LoaderExports, ALoaderLivesFromCreateToDelete)
{
    LoaderLibrary library;
    ASSERT_TRUE(library.IsBound());
    HWND window = MakeHostWindow();
    ASSERT_EQ(library.mCreate(window, L"", L"", L"", 1), 1);
    // Before stage 6 no message is the engine's.
    EXPECT_EQ(library.mMessage(window, WM_MOUSEMOVE, 1, 2), 0);
    library.mSetup(L"appversion", nullptr);
    library.mSetup(nullptr, L"value");
    EXPECT_EQ(library.mUpdate(window, 16), 1);
    EXPECT_EQ(library.mProgress(), 0.0f);
    EXPECT_EQ(library.mDelete(window), 1);
    EXPECT_EQ(library.mMessage(window, WM_MOUSEMOVE, 1, 2), 1);
    DestroyWindow(window);
}

// The create and the first frames as the launcher makes them on its UI
// thread, timed: the hardware address and the screen's pictures are made on
// workers meanwhile. The bound itself is stated by the loader host's probe
// test; this prints the figures.
TEST(LoaderExports, TheCreateAndTheFirstFramesAreTimed)
{
    LoaderLibrary library;
    ASSERT_TRUE(library.IsBound());
    HWND window = MakeHostWindow();
    auto timed = [](const std::function<void()>& work) {
        LARGE_INTEGER frequency, start, end;
        QueryPerformanceFrequency(&frequency);
        QueryPerformanceCounter(&start);
        work();
        QueryPerformanceCounter(&end);
        return double(end.QuadPart - start.QuadPart) * 1000.0 / double(frequency.QuadPart);
    };
    int created = 0;
    double create = timed([&] { created = library.mCreate(window, L"", L"", L"", 1); });
    ASSERT_EQ(created, 1);
    double setup = timed([&] {
        library.mSetup(L"tickurl", L"http://127.0.0.1:1/tick");
        library.mSetup(L"toaurl", _UNREACHABLE_PACKAGE);
    });
    double longest = 0;
    for (int frame = 0; frame < 20; frame++)
    {
        longest = std::max(longest, timed([&] {
                               library.mUpdate(window, 16);
                               library.mRender(window);
                           }));
        Sleep(16);
    }
    std::printf("[ figures  ] create %.1f ms, set-up %.1f ms, longest of 20 frames %.1f ms\n", create, setup, longest);
    EXPECT_EQ(library.mDelete(window), 1);
    DestroyWindow(window);
}

// The library is unloaded as soon as its loader is deleted: the threads that
// the loader stopped must not run on in its unmapped code.
TEST(LoaderExports, ALibraryUnloadedRightAfterItsLoaderStoppedItsDownloadsStaysWhole)
{
    for (int run = 0; run < 40; run++)
    {
        LoaderLibrary library;
        ASSERT_TRUE(library.IsBound());
        HWND window = MakeHostWindow();
        ASSERT_EQ(library.mCreate(window, L"", L"", L"", 1), 1);
        // Nothing listens there: the header download fails at once.
        library.mSetup(L"toaurl", L"http://127.0.0.1:1/game.toa");
        for (int frame = 0; frame < 3; frame++)
            library.mUpdate(window, 16);
        EXPECT_EQ(library.mDelete(window), 1);
        DestroyWindow(window);
    }
}

TEST(LoaderExports, KeysWrittenInCapitalsAreTheirLowerCaseForms)
{
    LoaderLibrary library;
    HWND window = MakeHostWindow();
    ASSERT_EQ(library.mCreate(window, L"", L"", L"", 1), 1);
    library.mSetup(L"TOAURL", _UNREACHABLE_PACKAGE);
    library.mUpdate(window, 16);
    // Stage 3, first URL, nothing received yet.
    EXPECT_FLOAT_EQ(library.mProgress(), 0.01f);
    EXPECT_EQ(library.mDelete(window), 1);
    DestroyWindow(window);
}

TEST(LoaderExports, EachThreadDrivesItsOwnLoader)
{
    LoaderLibrary library;
    ASSERT_TRUE(library.IsBound());
    float progress[2] = {-1.0f, -1.0f};
    int deleted[2] = {0, 0};
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE checked = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    auto drive = [&](int index) {
        HWND window = MakeHostWindow();
        library.mCreate(window, L"", L"", L"", 1);
        if (index == 0)
        {
            library.mSetup(L"toaurl", _UNREACHABLE_PACKAGE);
            SetEvent(ready);
        }
        else
        {
            WaitForSingleObject(ready, 10000);
        }
        library.mUpdate(window, 16);
        progress[index] = library.mProgress();
        if (index == 1)
            SetEvent(checked);
        else
            WaitForSingleObject(checked, 10000);
        deleted[index] = library.mDelete(window);
        DestroyWindow(window);
    };
    std::thread first(drive, 0);
    std::thread second(drive, 1);
    first.join();
    second.join();
    CloseHandle(ready);
    CloseHandle(checked);
    EXPECT_FLOAT_EQ(progress[0], 0.01f);
    EXPECT_EQ(progress[1], 0.0f);
    EXPECT_EQ(deleted[0], 1);
    EXPECT_EQ(deleted[1], 1);
    // The test thread never made a loader.
    EXPECT_EQ(library.mProgress(), 0.0f);
}

TEST(LoaderExports, TheFirstLoaderOpensTheLoaderLogFiles)
{
    LoaderLibrary library;
    HWND window = MakeHostWindow();
    ASSERT_EQ(library.mCreate(window, L"", L"", L"", 1), 1);
    library.mDelete(window);
    DestroyWindow(window);
    wchar_t folder[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, folder);
    // Named after the current folder, the program and the log name.
    std::wstring trace = std::wstring(folder) + L"\\LoadingScreen_LoaderExportsTest-loader-[Trace].log";
    std::wstring error = std::wstring(folder) + L"\\LoadingScreen_LoaderExportsTest-loader-[Error].log";
    EXPECT_TRUE(TavroTest::PathExists(trace)) << std::string(trace.begin(), trace.end());
    EXPECT_TRUE(TavroTest::PathExists(error));
}

// The launcher loads the library when a page leads into the game and frees
// it when the game ends: loaded, run and freed many times, it leaves the
// heaps as they were.
TEST(LoaderExports, TheLibraryLoadedAndFreedManyTimesLeavesTheHeapAsItWas)
{
    HWND window = MakeHostWindow();
    auto cycle = [&] {
        LoaderLibrary library;
        ASSERT_TRUE(library.IsBound());
        ASSERT_EQ(library.mCreate(window, L"", L"", L"", 1), 1);
        library.mUpdate(window, 16);
        library.mDelete(window);
    };
    // What the first load makes once (the logs, the system's own records).
    for (int i = 0; i < 3; i++)
        cycle();
    HeapUse before = HeapUse::Measure();
    for (int i = 0; i < 40; i++)
        cycle();
    // The C++ runtime's block for exceptions (73 KB a load) is freed; what
    // the toolchain's thread-local support keeps of each load (under 1 KB)
    // stays.
    HeapUse after = HeapUse::Measure();
    EXPECT_LT(after.mBytes, before.mBytes + 64 * 1024) << before.mBytes << " -> " << after.mBytes;
    DestroyWindow(window);
}

TEST(LoaderExports, AThousandLoadersLeaveTheHeapAsItWas)
{
    LoaderLibrary library;
    HWND window = MakeHostWindow();
    auto run = [&] {
        library.mCreate(window, L"", L"", L"", 1);
        library.mSetup(L"toaparam", L"host|h:1");
        library.mSetup(L"tickurl", L"http://127.0.0.1:1/tick?g=1");
        library.mSetup(L"serverdata", L"{\"default\":1,\"1\":[0,0,0,0,0,\"\",8001,\"h\"]}");
        library.mUpdate(window, 16);
        library.mDelete(window);
    };
    for (int i = 0; i < 50; i++)
        run();
    PROCESS_MEMORY_COUNTERS_EX before = {};
    GetProcessMemoryInfo(GetCurrentProcess(), (PROCESS_MEMORY_COUNTERS*) &before, sizeof(before));
    for (int i = 0; i < 1000; i++)
        run();
    PROCESS_MEMORY_COUNTERS_EX after = {};
    GetProcessMemoryInfo(GetCurrentProcess(), (PROCESS_MEMORY_COUNTERS*) &after, sizeof(after));
    EXPECT_LT((long long) after.PrivateUsage - (long long) before.PrivateUsage, 1024ll * 1024);
    DestroyWindow(window);
}
