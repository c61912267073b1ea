// WebTransfer: the process's limits and the speed and deadline rules.
#include "Platform/Net/WebTransferLimits.h"

#include <windows.h>

#include "Common/RetryPauses.h"

namespace Tavro
{

namespace WebTransfer
{

namespace
{

// The limits after start-up.
constexpr WebTransferLimits StartUpLimits()
{
    WebTransferLimits limits = {};
    limits.mLowSpeedBytes = 1024;
    limits.mLowSpeedSeconds = 20;
    limits.mDeadlineSeconds = 60;
    limits.mDeadlineBytesPerSecond = 16 * 1024;
    limits.mLargestBody = 512u * 1024 * 1024;
    limits.mFirstRetryPause = _WEB_TRANSFER_PAUSES.mFirst;
    limits.mLongestRetryPause = _WEB_TRANSFER_PAUSES.mLongest;
    return limits;
}

constexpr WebTransferLimits _DEFAULT_LIMITS = StartUpLimits();

WebTransferLimits sLimits = _DEFAULT_LIMITS;

} // namespace

// True when the attempt has run longer than its size allows (a minute plus
// its size at the deadline speed); attempts of unknown size have no deadline.
bool IsPastDeadline(const WebTransferRequest* request)
{
    _qword size = request->mAttemptExpected;
    if (size == 0)
        return _false;
    _qword speed = sLimits.mDeadlineBytesPerSecond != 0 ? sLimits.mDeadlineBytesPerSecond : 1;
    _qword allowed = (_qword) sLimits.mDeadlineSeconds * 1000 + size * 1000 / speed;
    return (_qword) (GetTickCount() - request->mAttemptTick) > allowed;
}

// True while the attempt runs above the low-speed floor: its bytes since
// the older of two marks that lie a low-speed window apart (since its start
// during its first window) came at least at the floor's speed.
bool IsAboveFloor(WebTransferRequest* request, _qword received)
{
    _dword now = GetTickCount();
    if (now - request->mSpeedMarkTick >= sLimits.mLowSpeedSeconds * 1000)
    {
        request->mSpeedPastTick = request->mSpeedMarkTick;
        request->mSpeedPastBytes = request->mSpeedMarkBytes;
        request->mSpeedMarkTick = now;
        request->mSpeedMarkBytes = received;
    }
    _qword elapsed = now - request->mSpeedPastTick;
    _qword bytes = received > request->mSpeedPastBytes ? received - request->mSpeedPastBytes : 0;
    return elapsed == 0 || bytes * 1000 >= (_qword) sLimits.mLowSpeedBytes * elapsed;
}

bool IsPastWindowSinceAnswer(const WebTransferRequest* request)
{
    return request->mAnswerTick != 0 && GetTickCount() - request->mAnswerTick >= sLimits.mLowSpeedSeconds * 1000;
}

const WebTransferLimits& GetLimits()
{
    return sLimits;
}

void SetLimits(const WebTransferLimits& limits)
{
    sLimits = limits;
}

WebTransferLimits DefaultLimits()
{
    return _DEFAULT_LIMITS;
}

} // namespace WebTransfer

} // namespace Tavro
