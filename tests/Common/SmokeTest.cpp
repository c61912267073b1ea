// The harness itself: a test program starts under Wine and sees the system.
#include <gtest/gtest.h>
#include <windows.h>

TEST(Harness, RunsAsWindowsProgram)
{
    EXPECT_NE(GetProcessHeap(), nullptr);
    EXPECT_EQ(sizeof(void*), 8u);
    EXPECT_EQ(sizeof(wchar_t), 2u);
}
