// Loaders with the GDI screen made and deleted many times through the
// library's exports leave the process's GDI objects, handles and windows as
// they were.
#include <gtest/gtest.h>
#include <windows.h>

#include "LoadingScreen/LoaderLibrary.h"
#include "LoadingScreen/ScreenPixels.h"

using namespace LoaderTest;
using namespace ScreenTest;

namespace
{

// The process's GDI objects. GetGuiResources answers 0 under Wine, whose
// object handles keep their table index in the low 16 bits and accept a
// handle without its upper word: each index is asked once.
int CountGdiObjects()
{
    int count = 0;
    for (ULONG_PTR index = 1; index < 0x10000; index++)
        count += GetObjectType((HGDIOBJ) index) != 0 ? 1 : 0;
    return count;
}

// The process's kernel handles (GetProcessHandleCount answers 0 under Wine).
int CountKernelHandles()
{
    int count = 0;
    for (ULONG_PTR value = 4; value < 0x10000; value += 4)
    {
        DWORD flags = 0;
        count += GetHandleInformation((HANDLE) value, &flags) ? 1 : 0;
    }
    return count;
}

BOOL CALLBACK CountWindow(HWND window, LPARAM context)
{
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process == GetCurrentProcessId())
        ++*reinterpret_cast<int*>(context);
    return TRUE;
}

// The process's top-level windows and message-only windows.
int CountWindows()
{
    int count = 0;
    EnumWindows(&CountWindow, (LPARAM) &count);
    HWND child = nullptr;
    while ((child = FindWindowExW(HWND_MESSAGE, child, nullptr, nullptr)) != nullptr)
        CountWindow(child, (LPARAM) &count);
    return count;
}

struct Counts
{
    int mGdi;
    int mKernel;
    int mWindows;
};

Counts Take()
{
    return {CountGdiObjects(), CountKernelHandles(), CountWindows()};
}

void RunLoader(LoaderLibrary& library, HWND window)
{
    ASSERT_EQ(library.mCreate(window, L"", L"", L"", 1), 1);
    for (int frame = 0; frame < 3; frame++)
    {
        library.mUpdate(window, 16);
        library.mRender(window);
    }
    library.mMessage(window, WM_MOUSEMOVE, 0, 0);
    ASSERT_EQ(library.mDelete(window), 1);
}

TEST(ScreenHandles, TheCountersSeeWhatTheyCount)
{
    // The first count makes what counting windows needs.
    Take();
    Counts before = Take();
    HBRUSH brushes[100];
    for (HBRUSH& brush : brushes)
        brush = CreateSolidBrush(RGB(1, 2, 3));
    HANDLE events[50];
    for (HANDLE& event : events)
        event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    Counts during = Take();
    EXPECT_EQ(during.mGdi - before.mGdi, 100);
    EXPECT_EQ(during.mKernel - before.mKernel, 50);
    for (HBRUSH brush : brushes)
        DeleteObject(brush);
    for (HANDLE event : events)
        CloseHandle(event);
    Counts after = Take();
    EXPECT_EQ(after.mGdi, before.mGdi);
    EXPECT_EQ(after.mKernel, before.mKernel);
}

TEST(ScreenHandles, TwoHundredLoadersWithTheGdiScreenLeaveNothingBehind)
{
    LoaderLibrary library;
    ASSERT_TRUE(library.IsBound());
    HWND window = SharedHost(320, 200);
    // The first runs fill the system's caches (fonts, image decoders).
    for (int i = 0; i < 3; i++)
        RunLoader(library, window);
    Counts before = Take();
    for (int i = 0; i < 200; i++)
    {
        RunLoader(library, window);
        if (::testing::Test::HasFatalFailure())
            return;
    }
    Counts after = Take();
    EXPECT_EQ(after.mGdi, before.mGdi);
    EXPECT_EQ(after.mKernel, before.mKernel);
    EXPECT_EQ(after.mWindows, before.mWindows);
}

TEST(ScreenHandles, FramesLeaveNothingBehind)
{
    LoaderLibrary library;
    ASSERT_TRUE(library.IsBound());
    HWND window = SharedHost(320, 200);
    ASSERT_EQ(library.mCreate(window, L"", L"", L"", 1), 1);
    for (int frame = 0; frame < 5; frame++)
    {
        library.mUpdate(window, 16);
        library.mRender(window);
    }
    Counts before = Take();
    for (int frame = 0; frame < 300; frame++)
    {
        library.mUpdate(window, 16);
        library.mRender(window);
    }
    Counts after = Take();
    EXPECT_EQ(after.mGdi, before.mGdi);
    EXPECT_EQ(after.mKernel, before.mKernel);
    EXPECT_EQ(library.mDelete(window), 1);
}

} // namespace
