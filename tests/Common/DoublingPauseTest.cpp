// DoublingPause: pauses between attempts that double with each failure.
#include <gtest/gtest.h>

#include <vector>

#include "Common/DoublingPause.h"

using namespace Tavro;

namespace
{

// Calls Take count times and returns the pauses handed out, in order.
std::vector<_dword> Taken(DoublingPause& pause, int count)
{
    std::vector<_dword> pauses;
    for (int i = 0; i < count; i++)
        pauses.push_back(pause.Take());
    return pauses;
}

} // namespace

TEST(DoublingPause, FailuresInARowDoubleThePauseUpToTheLongestAndASuccessStartsAgain)
{
    DoublingPause pause(1000, 300000);
    EXPECT_EQ(pause.Peek(), 1000u);
    // Each Take returns the current pause and doubles the next one. The tenth would be 512000,
    // over the longest of 300000, so it is held there. Peek reads the next pause without using it,
    // and Reset returns to the first.
    EXPECT_EQ(Taken(pause, 11), (std::vector<_dword>{1000, 2000, 4000, 8000, 16000, 32000, 64000, 128000, 256000,
                                                     300000, 300000}));
    pause.Reset();
    EXPECT_EQ(pause.Peek(), 1000u);
    EXPECT_EQ(Taken(pause, 2), (std::vector<_dword>{1000, 2000}));
    EXPECT_EQ(pause.Peek(), 4000u);
}

TEST(DoublingPause, TheCountedFormGivesThePauseOfEveryFailureInARow)
{
    struct Case
    {
        _dword mFirst;
        _dword mLongest;
    };
    const Case cases[] = {
        {1000, 300000}, {100, 400},    {100, 350},         {3, 3},
        {7, 5},          // a first pause above the longest: the first, then the longest
        {0x80000000u, 0xFFFFFFFFu}, {0xFFFFFFFFu, 0xFFFFFFFFu}, // no 32-bit overflow
    };
    for (const Case& c : cases)
    {
        DoublingPause pause(c.mFirst, c.mLongest);
        // After(first, longest, n) computes a pause directly. Both 0 and 1 give the first pause,
        // and n from 1 on must match the n-th Take. For example, After(100, 350, 3) is 350 because
        // 400 passes the ceiling.
        EXPECT_EQ(DoublingPause::After(c.mFirst, c.mLongest, 0), c.mFirst);
        for (_dword failures = 1; failures <= 40; failures++)
        {
            _dword taken = pause.Take();
            EXPECT_EQ(DoublingPause::After(c.mFirst, c.mLongest, failures), taken)
                << c.mFirst << " " << c.mLongest << " " << failures;
            // Only the first pause may exceed the longest; case {7, 5} gives 7, then 5.
            if (failures > 1)
                EXPECT_LE(taken, c.mLongest) << c.mFirst << " " << c.mLongest << " " << failures;
        }
        // After 40 failures every case has reached its longest pause.
        EXPECT_EQ(pause.Peek(), c.mLongest);
    }
    EXPECT_EQ(DoublingPause::After(100, 350, 3), 350u);
    // The doubled pause 0x100000000 does not fit in 32 bits and is clamped to the longest.
    EXPECT_EQ(DoublingPause::After(0x80000000u, 0xFFFFFFFFu, 2), 0xFFFFFFFFu);
    EXPECT_EQ(DoublingPause::After(1000, 300000, 0xFFFFFFFFu), 300000u);
    // A first pause of 0 stays 0 without counting through every failure.
    EXPECT_EQ(DoublingPause::After(0, 300000, 0xFFFFFFFFu), 0u);
}
