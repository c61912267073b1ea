// Test helper: how the time of a piece of work grows with its size. Time is
// the thread's processor time (user and kernel), which other programs on the
// machine change little; Wine counts it in steps of 10 ms, so the small size
// runs ten times for each run of the ten times larger one and both take
// about as long. Each round times both, one after the other, and each size
// counts with its quickest round: other programs only ever add to a run, and
// one disturbed small run (a few 10 ms steps) must not make the growth. One
// untimed run of each size comes first, so that the heap has grown and the
// files are read before either is timed.
#pragma once

#include <windows.h>

namespace TavroTest
{

// Ten times the work may take at most this many times as long: n log n
// between 10,000 and 100,000 is 12.5 times, with room for the caches, which
// other programs share (15.7 was seen for a linear open beside a full test
// run); n to the power 1.5 would be 31.6, quadratic work 100.
const double kTenfoldLimit = 20.0;

struct Growth
{
    double mSmall;   // milliseconds of one small run
    double mLarge;   // milliseconds of one large run

    double Ratio() const { return mLarge / (mSmall > 0.001 ? mSmall : 0.001); }
};

// Processor time of the calling thread so far.
inline double ThreadMilliseconds()
{
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user))
        return 0;
    ULARGE_INTEGER k, u;
    k.LowPart  = kernel.dwLowDateTime;
    k.HighPart = kernel.dwHighDateTime;
    u.LowPart  = user.dwLowDateTime;
    u.HighPart = user.dwHighDateTime;
    return (double) (k.QuadPart + u.QuadPart) / 10000.0;
}

// work(large) runs the work at the small or the large size; tidy() runs
// untimed after each call (it gives back what the work made).
template <typename Work, typename Tidy>
Growth TenfoldGrowth(int rounds, Work work, Tidy tidy)
{
    auto timed = [&](bool large, int calls) {
        double total = 0;
        for (int call = 0; call < calls; call++)
        {
            double started = ThreadMilliseconds();
            work(large);
            total += ThreadMilliseconds() - started;
            tidy();
        }
        return total / calls;
    };
    timed(false, 1);
    timed(true, 1);
    Growth best = {0, 0};
    for (int round = 0; round < rounds; round++)
    {
        double small = timed(false, 10), large = timed(true, 1);
        if (round == 0 || small < best.mSmall)
            best.mSmall = small;
        if (round == 0 || large < best.mLarge)
            best.mLarge = large;
    }
    return best;
}

// Work on hostile input (names chosen to share a chain, say) beside the
// same work on ordinary input of the same sizes: the hostile growth may pass
// the tenfold limit only as far as the ordinary growth does on this machine
// (its caches, which other programs share, slow the large run of both), and
// its large run may take at most three times the ordinary one. The hostile
// growth counts from the slower of the two small runs: a small run of a few
// milliseconds is mostly Wine's 10 ms steps, and one that came out quicker
// than the ordinary input's (3 ms against 7 ms was seen, both large runs at
// 90 ms) says nothing about how the work grows.
inline bool GrowsLikeOrdinaryInput(const Growth& hostile, const Growth& ordinary)
{
    double limit = ordinary.Ratio() * 1.5 > kTenfoldLimit ? ordinary.Ratio() * 1.5 : kTenfoldLimit;
    Growth counted = hostile;
    if (ordinary.mSmall > counted.mSmall)
        counted.mSmall = ordinary.mSmall;
    return counted.Ratio() <= limit && hostile.mLarge <= 3 * ordinary.mLarge + 30;
}

} // namespace TavroTest
