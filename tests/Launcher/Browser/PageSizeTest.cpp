// The loading size that a game page's address asks for: only whole "w" and
// "h" parameter names count, and only sizes between the minimum and the work
// area are taken.
#include <gtest/gtest.h>

#include "Launcher/Browser/PageSize.h"

using namespace Tavro;

TEST(PageSize, OnlyWholeParameterNamesOfTheQueryAreRead)
{
    struct Case
    {
        const wchar_t* mUrl;
        int            mWidth;
        int            mHeight;
    };
    const Case cases[] = {
        {L"http://p/game?w=900&h=600", 900, 600},
        {L"http://p/game?show=3&w=900&h=600", 900, 600},
        {L"http://p/game?show=3&high=7&h=600", 0, 600},
        {L"http://p/game?ww=5&hh=6", 0, 0},
        {L"http://p/game?h=600&w=900&w=100", 900, 600},     // the first of each
        {L"http://p/game?w=900px&h=600x", 900, 600},        // the number at the start
        {L"http://p/game?w=&h=abc", 0, 0},
        {L"http://p/game?w=-5&h=600", -5, 600},
        {L"http://p/game?W=900&H=600", 0, 0},               // case-sensitive
        {L"http://p/w=900/h=600", 0, 0},                    // not in the path
        {L"http://p/game?a=1#w=900&h=600", 0, 0},           // nor in the fragment
        {L"http://p/game?w=900&&h=600&", 900, 600},
        {L"http://p/game?w=99999999999999999999&h=600", 2147483647, 600},
        {L"", 0, 0},
    };
    for (const Case& item : cases)
    {
        int width = 1;
        int height = 1;
        PageSize::Read(StringPtr(item.mUrl), width, height);
        EXPECT_EQ(item.mWidth, width) << (&item - cases);
        EXPECT_EQ(item.mHeight, height) << (&item - cases);
    }
}

TEST(PageSize, SizesFitBetweenTheMinimumAndTheWorkArea)
{
    // A work area that does not start at the screen's corner.
    const RECT area = {100, 30, 1380, 1000};
    struct Case
    {
        int  mWidth;
        int  mHeight;
        bool mFits;
    };
    const Case cases[] = {
        {900, 600, true},
        {320, 240, true},
        {1280, 970, true},       // the whole work area
        {1281, 600, false},
        {900, 971, false},
        {100000, 600, false},
        {319, 600, false},
        {900, 239, false},
        {1, 1, false},
        {-5, 600, false},
    };
    for (const Case& item : cases)
        EXPECT_EQ(item.mFits, PageSize::Fits(item.mWidth, item.mHeight, area)) << item.mWidth << " x " << item.mHeight;
}
