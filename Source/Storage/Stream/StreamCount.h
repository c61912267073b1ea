// StreamCount: the number of live streams an owner (the resource manager)
// has handed out, directly or through its archives. A stream made with a
// count raises it when it is made and lowers it when it is destroyed, from
// whatever thread that happens on; the count lives as long as the owner's
// lock, which the stream also refers to.
#pragma once

#include <atomic>

#include "Common/Types.h"

namespace Tavro
{

class StreamCount
{
public:
    StreamCount() : mLive(0) {}

    StreamCount(const StreamCount&) = delete;
    StreamCount& operator=(const StreamCount&) = delete;

    void Raise() { mLive++; }
    void Lower() { mLive--; }
    _dword Get() const { return mLive; }

private:
    std::atomic<_dword> mLive;
};

} // namespace Tavro
