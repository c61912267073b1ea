// Loaders with the GDI screen made and deleted many times through the
// library's exports leave the process's GDI objects, handles and windows as
// they were.
#include <gtest/gtest.h>
#include <windows.h>

#include "LoadingScreen/LoaderLibrary.h"
#include "LoadingScreen/ScreenPixels.h"
#include "Support/HandleCounts.h"
#include "Support/Waiting.h"

using namespace LoaderTest;
using namespace ScreenTest;

namespace
{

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
    HandleCounts::Take();
    HandleCounts before = HandleCounts::Take();
    HBRUSH brushes[100];
    for (HBRUSH& brush : brushes)
        brush = CreateSolidBrush(RGB(1, 2, 3));
    HANDLE events[50];
    for (HANDLE& event : events)
        event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HandleCounts during = HandleCounts::Take();
    EXPECT_EQ(during.mGdi - before.mGdi, 100);
    EXPECT_EQ(during.mKernel - before.mKernel, 50);
    for (HBRUSH brush : brushes)
        DeleteObject(brush);
    for (HANDLE event : events)
        CloseHandle(event);
    HandleCounts after = HandleCounts::Take();
    EXPECT_EQ(after.mGdi, before.mGdi);
    EXPECT_EQ(after.mKernel, before.mKernel);
}

TEST(ScreenHandles, TwoHundredLoadersWithTheGdiScreenLeaveNothingBehind)
{
    LoaderLibrary library;
    ASSERT_TRUE(library.IsBound());
    HWND window = SharedHost(320, 200);
    // The first runs fill the system's caches (fonts, image decoders; the
    // pictures are made on a worker of each screen, and the system's
    // handles around threads settle only after some tens of them).
    for (int i = 0; i < 100; i++)
        RunLoader(library, window);
    // Counted once the warm-up's last workers have ended: two counts alike.
    HandleCounts before = HandleCounts::Take();
    WaitUntil([&] {
        HandleCounts now = HandleCounts::Take();
        bool settled = now.mKernel == before.mKernel;
        before = now;
        return settled;
    });
    for (int i = 0; i < 200; i++)
    {
        RunLoader(library, window);
        if (::testing::Test::HasFatalFailure())
            return;
    }
    // The last loaders' workers end a moment after their loader is deleted,
    // with their thread handles: wait for them rather than count them. A
    // handle left behind by every loader never settles.
    HandleCounts after = HandleCounts::Take();
    WaitUntil([&] {
        after = HandleCounts::Take();
        return after.mKernel <= before.mKernel && after.mGdi <= before.mGdi && after.mWindows <= before.mWindows;
    });
    EXPECT_LE(after.mGdi, before.mGdi);
    EXPECT_LE(after.mKernel, before.mKernel);
    EXPECT_LE(after.mWindows, before.mWindows);
}

TEST(ScreenHandles, FramesLeaveNothingBehind)
{
    LoaderLibrary library;
    ASSERT_TRUE(library.IsBound());
    HWND window = SharedHost(320, 200);
    ASSERT_EQ(library.mCreate(window, L"", L"", L"", 1), 1);
    // The screen is drawn once its pictures, made on a worker, are in (the
    // corner marked here is painted over); the start-up's workers end a
    // moment later.
    HDC dc = GetDC(window);
    SetPixel(dc, 0, 0, RGB(1, 2, 3));
    ReleaseDC(window, dc);
    ASSERT_TRUE(WaitUntil([&] {
        library.mUpdate(window, 16);
        library.mRender(window);
        return ReadPixels(window).At(0, 0) != 0x010203u;
    }));
    // On a busy machine they may still be ending when the frames are
    // counted: counted once two counts agree, and compared for growth (a
    // handle left by every frame is 300 more, and never goes).
    HandleCounts before = HandleCounts::Take();
    WaitUntil([&] {
        library.mUpdate(window, 16);
        library.mRender(window);
        Sleep(100);
        HandleCounts now = HandleCounts::Take();
        bool settled = now.mKernel == before.mKernel && now.mGdi == before.mGdi;
        before = now;
        return settled;
    });
    for (int frame = 0; frame < 300; frame++)
    {
        library.mUpdate(window, 16);
        library.mRender(window);
    }
    HandleCounts after = HandleCounts::Take();
    WaitUntil([&] {
        after = HandleCounts::Take();
        return after.mKernel <= before.mKernel && after.mGdi <= before.mGdi;
    });
    EXPECT_LE(after.mGdi, before.mGdi);
    EXPECT_LE(after.mKernel, before.mKernel);
    EXPECT_EQ(library.mDelete(window), 1);
}

} // namespace
