// Failed downloads: the pause before the next attempt, doubling with each
// failure in a row, and the text that tells the screen what fails.
#include "LoadingScreen/Stages/Tavro3DLoader.h"

#include "Common/DoublingPause.h"
#include "Common/Log.h"
#include "Common/StringFormatter.h"
#include "Platform/Net/WebHostSuccess.h"
#include "Platform/WorkerThread.h"

using namespace Tavro;

namespace
{

// A wait longer than this is told on the screen with the time left.
const _dword _LONG_WAIT = 30000;

// The longest wait for a first byte, however often an address failed.
const _dword _LONGEST_FIRST_BYTE_WAIT = 60000;

} // namespace

const PauseFigures& Tavro3DLoader::PausesOf(RetryKind kind)
{
    switch (kind)
    {
    case _RETRY_SERVER_DATA:
        return _SERVER_DATA_PAUSES;
    case _RETRY_HEADER:
        return _PACKAGE_HEADER_PAUSES;
    default:
        return _ENGINE_FILE_PAUSES;
    }
}

void Tavro3DLoader::NoteFailure(RetryKind kind, StringPtr text)
{
    mFailuresInRow++;
    _dword pause = DoublingPause::After(PausesOf(kind), mFailuresInRow);
    // A server that asks for a longer pause (Retry-After) gets it.
    _dword asked = (_dword) WebTransfer::ReadOutcome(mOutcome).mRetryAfter;
    mRetryAsked = asked > pause;
    if (mRetryAsked)
        pause = asked;
    if (!StringPtr(mFailureReason).Equals(text))
        LogTrace(L"[Loader] %ls, next try in %u s", text.Get(), pause / 1000);
    mFailureReason.Assign(text);
    mRetry = kind;
    mRetryAt = sClock() + pause;
    mRetryPause = pause;
    mRetryHostSuccesses = WebTransfer::GetHostSuccesses(RetryUrl());
    ShowFailure();
}

void Tavro3DLoader::ClearFailure()
{
    mFailureReason.Assign(L"");
    mFailure.Assign(L"");
    mRetry = _RETRY_NONE;
    mRetryPause = 0;
    mFailuresInRow = 0;
}

// The failure's text; during a long wait also why it is that long and the
// seconds left until the next try.
void Tavro3DLoader::ShowFailure()
{
    if (mRetry == _RETRY_NONE || mRetryPause <= _LONG_WAIT)
    {
        if (!StringPtr(mFailure).Equals(mFailureReason))
            mFailure.Assign(mFailureReason);
        return;
    }
    int left = (int) (mRetryAt - sClock());
    _dword seconds = left > 0 ? ((_dword) left + 999) / 1000 : 0;
    String text = StringFormatter::Format(mRetryAsked ? L"%ls; the server asks to wait, next try in %u s"
                                                      : L"%ls; next try in %u s",
                                          mFailureReason.Get(), seconds);
    if (!StringPtr(mFailure).Equals(text))
        mFailure = text;
}

// How long an attempt waits for its answer's first byte: base, and longer
// with each failure in a row (by the pause before it), up to a minute.
_dword Tavro3DLoader::FirstByteWait(_dword base) const
{
    _dword wait = base + mRetryPause;
    _dword longest = base > _LONGEST_FIRST_BYTE_WAIT ? base : _LONGEST_FIRST_BYTE_WAIT;
    return wait < base || wait > longest ? longest : wait;
}

// The address that the waiting attempt asks.
StringPtr Tavro3DLoader::RetryUrl() const
{
    return mRetry == _RETRY_SERVER_DATA ? StringPtr(mServerDataUrl) : CurrentUrl();
}

bool Tavro3DLoader::RetryDue()
{
    // Another request of the same host succeeded meanwhile: the host serves
    // again, and the doubling starts over (a pause the server asked for is
    // kept).
    if (!mRetryAsked && WebTransfer::GetHostSuccesses(RetryUrl()) != mRetryHostSuccesses)
    {
        LogTrace(L"[Loader] The host served another request, trying again now");
        mFailuresInRow = 0;
        mRetryAt = sClock();
    }
    if ((int) (sClock() - mRetryAt) < 0)
    {
        ShowFailure();
        return _false;
    }
    mRetry = _RETRY_NONE;
    ShowFailure();
    return _true;
}

bool Tavro3DLoader::DownloadGaveUp(String& reason)
{
    if (mDownload == _null)
        return _false;
    WebTransferOutcome outcome = WebTransfer::ReadOutcome(mOutcome);
    if (outcome.mGaveUp == 0)
        return _false;
    switch (outcome.mError)
    {
    case _WEB_STATUS:
        reason = StringFormatter::Format(L"HTTP %d", (int) outcome.mCode);
        break;
    case _WEB_NO_ANSWER:
        reason.Assign(L"no answer");
        break;
    case _WEB_TOO_SLOW:
        reason.Assign(L"too slow");
        break;
    case _WEB_TOO_LARGE:
        reason.Assign(L"too large");
        break;
    case _WEB_CUT_SHORT:
        reason.Assign(L"cut short");
        break;
    case _WEB_WRONG_RANGE:
        reason.Assign(L"wrong range");
        break;
    default:
        reason.Assign(L"broken off");
        break;
    }
    StopDownload();
    return _true;
}
