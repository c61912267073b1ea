// DoublingPause: pauses that double with each failure in a row.
#include "Common/DoublingPause.h"

namespace Tavro
{

namespace
{

// Twice the pause, at most the longest (compared on the halved longest: two
// pauses may not fit 32 bits).
_dword Doubled(_dword pause, _dword longest)
{
    return pause > longest / 2 ? longest : pause * 2;
}

} // namespace

DoublingPause::DoublingPause(_dword first, _dword longest) : mFirst(first), mLongest(longest), mNext(first)
{
}

_dword DoublingPause::Take()
{
    _dword pause = mNext;
    mNext = Doubled(mNext, mLongest);
    return pause;
}

_dword DoublingPause::After(_dword first, _dword longest, _dword failures)
{
    _dword pause = first;
    for (_dword i = 1; i < failures; i++)
    {
        _dword next = Doubled(pause, longest);
        if (next == pause)
            break;   // at the longest (or 0): it stays there
        pause = next;
    }
    return pause;
}

} // namespace Tavro
