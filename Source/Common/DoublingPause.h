// DoublingPause: the pause before another attempt at something that keeps
// failing (a download, a page that does not load). The first failure waits
// the first pause, every further failure in a row twice the pause before,
// never longer than the longest; after a success the next failure waits the
// first pause again. The figures of each kind of retry are in RetryPauses.
#pragma once

#include "Common/RetryPauses.h"
#include "Common/Types.h"

namespace Tavro
{

class DoublingPause
{
public:
    DoublingPause(_dword first, _dword longest);
    explicit DoublingPause(const PauseFigures& figures) : DoublingPause(figures.mFirst, figures.mLongest) {}

    // The pause of the next failure, which is not counted yet.
    _dword Peek() const { return mNext; }

    // The pause of this failure; the next one waits twice as long.
    _dword Take();

    // After a success: the next failure waits the first pause.
    void Reset() { mNext = mFirst; }

    // The pause of the failures-th failure in a row (0 reads as 1).
    static _dword After(_dword first, _dword longest, _dword failures);
    static _dword After(const PauseFigures& figures, _dword failures)
    {
        return After(figures.mFirst, figures.mLongest, failures);
    }

private:
    _dword mFirst;
    _dword mLongest;
    _dword mNext;   // the pause of the next failure
};

} // namespace Tavro
