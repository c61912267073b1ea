// Failed downloads: the pause before the next attempt, doubling with each
// failure in a row, and the text that tells the screen what fails.
#include "LoadingScreen/Tavro3DLoader.h"

#include "Common/Log.h"
#include "Common/StringFormatter.h"
#include "Platform/Net/WebHostSuccess.h"
#include "Platform/WorkerThread.h"

using namespace Tavro;

void Tavro3DLoader::NoteFailure(RetryKind kind, StringPtr text)
{
    // A server that asks for a longer pause (Retry-After) gets it.
    _dword pause = mPause.Take();
    _dword asked = (_dword) WebTransfer::ReadOutcome(mOutcome).mRetryAfter;
    mRetryAsked = asked > pause;
    if (mRetryAsked)
        pause = asked;
    if (!StringPtr(mFailure).Equals(text))
        LogTrace(L"[Loader] %ls, next try in %u s", text.Get(), pause / 1000);
    mFailure.Assign(text);
    mRetry = kind;
    mRetryAt = sClock() + pause;
    mRetryHostSuccesses = WebTransfer::GetHostSuccesses(RetryUrl());
}

void Tavro3DLoader::ClearFailure()
{
    mFailure.Assign(L"");
    mRetry = _RETRY_NONE;
    mPause.Reset();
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
        mPause.Reset();
        mRetryAt = sClock();
    }
    if ((int) (sClock() - mRetryAt) < 0)
        return _false;
    mRetry = _RETRY_NONE;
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
