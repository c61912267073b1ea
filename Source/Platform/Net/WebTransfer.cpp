// WebTransfer: HTTP downloads over libcurl: the handles, the three ways a
// download runs, and the multi handle's queued request.
#include <curl/curl.h>

#include "Platform/Net/WebTransfer.h"

#include <windows.h>

#include <cstdlib>
#include <new>

#include "Common/Log.h"
#include "Common/MemBuffer.h"
#include "Common/StringEncoding.h"
#include "Common/StringFormatter.h"
#include "Common/WebAddress.h"
#include "Platform/Net/WebHostSuccess.h"
#include "Platform/Net/WebTransferAttempt.h"
#include "Platform/Net/WebTransferCallbacks.h"
#include "Platform/Net/WebTransferLoop.h"
#include "Platform/Net/WebTransferShared.h"
#include "Platform/Net/WebTransferWorker.h"
#include "Platform/WorkerThread.h"

namespace Tavro
{

namespace WebTransfer
{

namespace
{

// Returns TRUE even when libcurl's global setup fails, so the once-block counts as done and the
// setup is never tried again; the failure is only logged.
BOOL CALLBACK InitializeCurl(PINIT_ONCE, PVOID, PVOID*)
{
    if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK)
        LogFailure(L"[WS] libcurl could not be initialised");
    return TRUE;
}

void EnsureCurl()
{
    static INIT_ONCE sOnce = INIT_ONCE_STATIC_INIT;
    // InitOnceExecuteOnce makes any caller that comes while the first one is inside InitializeCurl
    // wait until it returns, so no handle is made before the global setup has run. CreateHandle
    // calls this before each curl_easy_init.
    InitOnceExecuteOnce(&sOnce, &InitializeCurl, _null, _null);
}

// Gives the "address:port" text of one end of the handle's last connection, or an empty string for
// a null handle.
String Endpoint(CURL* curl, CURLINFO addressInfo, CURLINFO portInfo)
{
    if (curl == _null)
        return String();
    // Start as null and 0, so they stay that way for any info libcurl cannot give.
    char* address = _null;
    long port = 0;
    curl_easy_getinfo(curl, addressInfo, &address);
    curl_easy_getinfo(curl, portInfo, &port);
    String wide = FromUtf8(address, 63);
    return StringFormatter::Format(L"%ls:%d", wide.Get(), (int) port);
}

// Ends a request queued on a multi handle: its target receives what came,
// its progress the outcome; then it is destroyed.
void FinishPending(HandleData* data, bool succeeded)
{
    // The handle stops naming the request before it is completed and deleted, so no later Pump or
    // QueueOnMulti finds a request that is gone. Progress ends at 1 on success and 0 otherwise.
    WebTransferRequest* request = data->mPending;
    data->mPending = _null;
    data->mPendingDone = 0;
    CompleteTarget(request);
    StoreProgress(request->mProgress, succeeded ? 1.0f : 0.0f);
    delete request;
}

// Makes the request the handle's pending one (a different one still pending
// ends as failed) and, when asked, starts its transfer on the multi handle.
void QueueOnMulti(WebTransferRequest* request, CURL* curl, HandleData* data, bool start)
{
    // The same request queued again (a redirect followed from Pump goes back through Perform) is
    // kept; only a different one is ended as failed.
    if (data->mPending != _null && data->mPending != request)
        FinishPending(data, _false);
    // The handle comes off the multi handle first, so adding it again starts a fresh transfer.
    // When start is false it stays off and nothing runs until the request is finished.
    curl_multi_remove_handle(data->mMulti, curl);
    if (start)
        curl_multi_add_handle(data->mMulti, curl);
    data->mPending = request;
    data->mPendingDone = 0;
    data->mPendingResult = CURLE_OK;
}

// Reads the completion messages: the handle's own transfer is noted, the
// fire-and-forget transfers are cleaned up.
void CollectFinished(CURL* curl, HandleData* data)
{
    // Reads messages until curl_multi_info_read has none left; only CURLMSG_DONE messages matter.
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(data->mMulti, &left))
    {
        if (message->msg != CURLMSG_DONE)
            continue;
        CURL* finished = message->easy_handle;
        // The handle's own transfer stays on the multi handle. Pump reads the done flag and
        // result, and QueueOnMulti or DestroyHandle takes the handle off.
        if (finished == curl)
        {
            data->mPendingDone = 1;
            data->mPendingResult = message->data.result;
            continue;
        }
        // A transfer sent by SendGet is taken off, cleaned up and dropped from mDetached here, so
        // DestroyHandle does not clean it up a second time.
        curl_multi_remove_handle(data->mMulti, finished);
        curl_easy_cleanup(finished);
        data->mDetached.Remove(finished);
    }
}

// A worker running task(a): the handle's spare, when it keeps one (then the
// next spare starts), else a new one.
WorkerThread* RunOnWorker(HandleData* data, WorkerTaskFunction task, uintptr_t a)
{
    // With no record or no spare, each download gets a thread of its own.
    if (data == _null || data->mSpare == _null)
        return WorkerThread::RunTaskOnNewThread(task, a);
    WorkerThread* worker = data->mSpare;
    worker->AddTask(task, a, 0);
    worker->Wake();
    // A new idle spare replaces the one just used, so the next download also finds a thread ready.
    // If it cannot be made, mSpare goes null and the next call falls back to a new thread.
    data->mSpare = WorkerThread::RunTaskOnNewThread(_null, 0);
    return worker;
}

// There are three paths. With a timeout, the request runs through Perform in the calling thread
// and is deleted here. On a handle with a multi handle, it is queued and later driven by Pump.
// Otherwise it goes to a worker running DownloadTask. Only the worker path returns a thread.
WorkerThread* StartDownload(WebTransferRequest* request, _dword timeout)
{
    if (request->mTarget != _null)
        request->mTarget->Clear();
    HandleData* data = DataOf(static_cast<CURL*>(request->mHandle));
    ResetOutcome(data);
    if (timeout != 0)
    {
        WebTransfer::Perform(request);
        delete request;
        return _null;
    }
    if (data != _null && data->mMulti != _null)
    {
        WebTransfer::Perform(request);
        // The request is not deleted here: the handle holds it as pending (or FinishPending
        // already deleted it), and it ends in Pump or DestroyHandle.
        return _null;
    }
    WorkerThread* worker = RunOnWorker(data, &DownloadTask, reinterpret_cast<uintptr_t>(request));
    if (worker == _null)
    {
        LogFailure(L"[WS] Web download could not start a worker : %ls",
                   WebAddress::ForLog(StringPtr(request->mUrl)).Get());
        // No worker will ever take the request, so it is freed here.
        delete request;
    }
    return worker;
}

// Runs the prepared attempt in this thread: on the handle's own multi handle,
// made at its first transfer and kept with the connection, or as libcurl's
// easy transfer when the handle has no record or no multi handle can be made.
CURLcode RunNow(CURL* curl, HandleData* data)
{
    // The loop is made at the handle's first transfer and kept until DestroyHandle. If Create
    // fails, this transfer runs as an easy transfer and the next call tries Create again.
    if (data != _null && data->mLoop == _null)
        data->mLoop = WebTransferLoop::Create();
    if (data == _null || data->mLoop == _null)
        return curl_easy_perform(curl);
    return data->mLoop->Run(curl);
}

} // namespace

} // namespace WebTransfer

WebTransferRequest::WebTransferRequest()
    : mTarget(_null), mView(_null), mCallback(_null), mUserA(0), mUserB(0), mOwner(_null), mTimeout(0),
      mProgress(_null), mReceivedBefore(0), mReceivedThisAttempt(0), mRangeBegin(0),
      mRangeEnd(WebTransfer::_OPEN), mHandle(_null),
      mAttemptTick(0), mAttemptStart(0), mAttemptRanged(0), mAttemptState(WebTransfer::_ATTEMPT_UNKNOWN),
      mAttemptSkip(0), mAttemptLimit(WebTransfer::_UNLIMITED), mAttemptAsked(WebTransfer::_UNLIMITED), mAttemptExpected(0),
      mAttemptSpan(WebTransfer::_UNLIMITED), mAttemptSeen(0), mResourceTotal(WebTransfer::_UNLIMITED),
      mAttemptAnnounced(WebTransfer::_UNLIMITED), mSpeedMarkTick(0), mSpeedMarkBytes(0), mSpeedPastTick(0),
      mSpeedPastBytes(0), mFirstByteWait(0), mAnswerTick(0), mError(_WEB_FINE), mRetryAfter(0), mCode(0),
      mHoldOutcome(0), mCallOff(_null), mOnAsked(_null), mOnFirstBytes(_null), mHookUser(_null)
{
}

WebTransferRequest::~WebTransferRequest()
{
    DiscardAttempt();
}

void WebTransferRequest::DiscardAttempt()
{
    mAttemptBytes.Clear();
    mReceivedThisAttempt = 0;
}

namespace WebTransfer
{

WebTransferHandle CreateHandle(bool withMulti)
{
    EnsureCurl();
    // The record travels with the handle as its CURLOPT_PRIVATE pointer, set below. That is how
    // later calls given only the CURL handle find it.
    CURL* curl = curl_easy_init();
    if (curl == _null)
    {
        LogFailure(L"[WS] libcurl gave no handle");
        return _null;
    }
    HandleData* data = new (std::nothrow) HandleData();
    if (data == _null)
    {
        curl_easy_cleanup(curl);
        LogFailure(L"[KL] Out of memory");
        return _null;
    }
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 5L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "libcurl-agent/1.0");
    // Each receive takes up to this much of what has arrived; with libcurl's
    // 16 KB default a 64 KB range costs four rounds of socket calls.
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 256L * 1024);
    // Accept stands first and Keep-Alive second. CreateHandleLike depends on a new handle's own
    // lines always leading the list. If the second append fails, the list keeps only the first
    // line.
    data->mHeaders = curl_slist_append(_null, "Accept: */*");
    if (data->mHeaders != _null)
    {
        curl_slist* list = curl_slist_append(data->mHeaders, "Connection: Keep-Alive");
        if (list != _null)
            data->mHeaders = list;
    }
    curl_easy_setopt(curl, CURLOPT_PRIVATE, data);
    if (withMulti)
    {
        data->mMulti = curl_multi_init();
        if (data->mMulti == _null)
        {
            // The record is already attached, so DestroyHandle frees it and its header list along
            // with the easy handle.
            DestroyHandle(curl);
            LogFailure(L"[WS] libcurl gave no multi handle");
            return _null;
        }
    }
    return curl;
}

// Makes a handle without a multi handle that sends the same added header lines and shares the
// outcome record, attempt limit and first-byte wait. Owner, end notice, redirects, spare and loop
// are not copied. When either record is missing, the bare new handle is returned, which may be
// null.
WebTransferHandle CreateHandleLike(WebTransferHandle handle)
{
    HandleData* from = DataOf(static_cast<CURL*>(handle));
    WebTransferHandle twin = CreateHandle(_false);
    HandleData* data = DataOf(static_cast<CURL*>(twin));
    if (from == _null || data == _null)
        return twin;
    // The handle's own lines stand first: only the ones added after them
    // are copied.
    curl_slist* line = from->mHeaders;
    // Skips one line of the source for each of the new handle's own lines. For example, with the
    // source holding Accept, Keep-Alive, X-A and X-B, the loop passes two lines, and only X-A and
    // X-B are copied.
    for (curl_slist* own = data->mHeaders; own != _null && line != _null; own = own->next)
        line = line->next;
    for (; line != _null; line = line->next)
    {
        curl_slist* list = curl_slist_append(data->mHeaders, line->data);
        if (list == _null)
        {
            DestroyHandle(twin);
            LogFailure(L"[KL] Out of memory");
            return _null;
        }
        data->mHeaders = list;
        // The list is handed over to libcurl again before the next transfer.
        data->mHeadersApplied = 0;
    }
    data->mOutcome = from->mOutcome;
    data->mAttemptLimit = from->mAttemptLimit;
    data->mFirstByteWait = from->mFirstByteWait;
    return twin;
}

void DestroyHandle(WebTransferHandle handle)
{
    CURL* curl = static_cast<CURL*>(handle);
    if (curl == _null)
        return;
    HandleData* data = DataOf(curl);
    if (data != _null)
    {
        // Every easy handle comes off the multi handle before curl_multi_cleanup: the handle's
        // own, then each fire-and-forget transfer still running, which is also cleaned up.
        if (data->mMulti != _null)
        {
            curl_multi_remove_handle(data->mMulti, curl);
            for (_dword i = 0; i < data->mDetached.GetLength(); i++)
            {
                curl_multi_remove_handle(data->mMulti, data->mDetached[i]);
                curl_easy_cleanup(data->mDetached[i]);
            }
            curl_multi_cleanup(data->mMulti);
        }
        // Closes the connection kept for the next synchronous transfer.
        delete data->mLoop;
        delete data->mSpare;
        // The owner of a queued request may have let its target go already.
        delete data->mPending;
        // libcurl stops pointing at the header list before the list is freed.
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, _null);
        curl_slist_free_all(data->mHeaders);
        delete data;
    }
    curl_easy_cleanup(curl);
}

void AddHeader(WebTransferHandle handle, StringPtr line)
{
    HandleData* data = DataOf(static_cast<CURL*>(handle));
    // A handle without a record, or an empty line, adds nothing.
    if (data == _null || line.Length() == 0)
        return;
    char text[_HEADER_BYTES];
    // The line is converted to UTF-8 in a fixed buffer of _HEADER_BYTES. curl_slist_append copies
    // the text, so the stack buffer may go.
    curl_slist* list = curl_slist_append(data->mHeaders, StringEncoding::ToUtf8(text, _HEADER_BYTES, line));
    if (list == _null)
    {
        LogFailure(L"[KL] Out of memory");
        return;
    }
    // A list that got a new head must be handed over again.
    if (list != data->mHeaders)
        data->mHeadersApplied = 0;
    data->mHeaders = list;
}

void SetUserData(WebTransferHandle handle, WorkerThread* owner)
{
    HandleData* data = DataOf(static_cast<CURL*>(handle));
    if (data != _null)
        data->mOwner = owner;
}

void SetOutcome(WebTransferHandle handle, WebTransferOutcome* outcome)
{
    HandleData* data = DataOf(static_cast<CURL*>(handle));
    if (data != _null)
        data->mOutcome = outcome;
}

// Reads each field with an interlocked compare-exchange against 0, which returns the value and
// changes nothing. Fields are read one by one, so a field another thread writes in between may be
// newer than the ones read before it. mTotal uses the 64-bit form.
WebTransferOutcome ReadOutcome(const WebTransferOutcome& outcome)
{
    WebTransferOutcome copy;
    volatile long* fields[] = {const_cast<volatile long*>(&outcome.mAttempts),
                               const_cast<volatile long*>(&outcome.mCode),
                               const_cast<volatile long*>(&outcome.mError),
                               const_cast<volatile long*>(&outcome.mGaveUp),
                               const_cast<volatile long*>(&outcome.mRetryAfter),
                               const_cast<volatile long*>(&outcome.mReceived)};
    volatile long* copies[] = {&copy.mAttempts, &copy.mCode,       &copy.mError,
                               &copy.mGaveUp,   &copy.mRetryAfter, &copy.mReceived};
    for (size_t i = 0; i < sizeof(fields) / sizeof(fields[0]); i++)
        *copies[i] = InterlockedCompareExchange(fields[i], 0, 0);
    copy.mTotal = InterlockedCompareExchange64(const_cast<volatile LONG64*>(&outcome.mTotal), 0, 0);
    return copy;
}

void SetAttemptLimit(WebTransferHandle handle, _dword limit)
{
    HandleData* data = DataOf(static_cast<CURL*>(handle));
    if (data != _null)
        data->mAttemptLimit = limit;
}

void SetFirstByteWait(WebTransferHandle handle, _dword milliseconds)
{
    HandleData* data = DataOf(static_cast<CURL*>(handle));
    if (data != _null)
        data->mFirstByteWait = milliseconds;
}

void KeepSpareWorker(WebTransferHandle handle)
{
    HandleData* data = DataOf(static_cast<CURL*>(handle));
    // A spare is kept only for handles without a multi handle, and only one at a time. It starts
    // with no task.
    if (data != _null && data->mMulti == _null && data->mSpare == _null)
        data->mSpare = WorkerThread::RunTaskOnNewThread(_null, 0);
}

void SetEndNotice(WebTransferHandle handle, WebEndNotice notice, void* user)
{
    HandleData* data = DataOf(static_cast<CURL*>(handle));
    if (data == _null)
        return;
    data->mEndNotice = notice;
    data->mEndUser = user;
}

void ForgetRedirect(WebTransferHandle handle, StringPtr url)
{
    HandleData* data = DataOf(static_cast<CURL*>(handle));
    if (data != _null && data->mRedirects.Forget(url))
        LogTrace(L"[WS] Web redirect forgotten : %ls", WebAddress::ForLog(url).Get());
}

WorkerThread* StartDownloadToBuffer(StringPtr url, MemBuffer* target, _dword timeout, _dword rangeBegin,
                                    _dword rangeEnd, WebTransferHandle handle, StringPtr cookie,
                                    float* progress)
{
    WebTransferRequest* request = MakeRequest(url, timeout, rangeBegin, rangeEnd, handle, cookie, progress);
    if (request == _null)
        return _null;
    request->mTarget = target;
    return StartDownload(request, timeout);
}

// Refuses handles without a record or with a multi handle, returning null. The list is reset to
// start at its first range, with every range's progress at 0. The wake event is made once and kept
// across lists.
WorkerThread* StartRanges(WebRangeList* list, WebTransferHandle handle)
{
    HandleData* data = DataOf(static_cast<CURL*>(handle));
    if (data == _null || data->mMulti != _null)
        return _null;
    ResetOutcome(data);
    list->mHandle = handle;
    list->mNext = 0;
    if (list->mWake == _null)
        list->mWake = CreateEventW(_null, FALSE, FALSE, _null);
    for (_dword i = 0; i < list->mRanges.GetLength(); i++)
        StoreProgress(list->mRanges[i].mProgress, 0.0f);
    WorkerThread* worker = RunOnWorker(data, &RangesTask, reinterpret_cast<uintptr_t>(list));
    if (worker == _null)
        LogFailure(L"[WS] Web download could not start a worker : %ls",
                   WebAddress::ForLog(StringPtr(list->mUrl)).Get());
    return worker;
}

bool AttachView(WebRange& range, WebRangeView* view)
{
    // Only the first view attached to a range stays. A later one is refused with false, and the
    // range keeps its view.
    return InterlockedCompareExchangePointer(const_cast<void**>(&range.mView), view, _null) == _null;
}

void Release(WebRangeList* list, WorkerThread* worker, _dword count)
{
    // Raises the count of ranges the lanes may ask for. Then it signals the list's event and wakes
    // the worker, so a lane waiting for a release looks at the list again.
    InterlockedExchangeAdd(&list->mReleased, (LONG) count);
    if (list->mWake != _null)
        SetEvent(list->mWake);
    if (worker != _null)
        worker->Wake();
}

WorkerThread* StartDownloadToCallback(StringPtr url, WebDataCallback callback, uintptr_t userA,
                                      uintptr_t userB, _dword timeout, _dword rangeBegin, _dword rangeEnd,
                                      WebTransferHandle handle, StringPtr cookie, float* progress)
{
    WebTransferRequest* request = MakeRequest(url, timeout, rangeBegin, rangeEnd, handle, cookie, progress);
    if (request == _null)
        return _null;
    request->mCallback = callback;
    request->mUserA = userA;
    request->mUserB = userB;
    return StartDownload(request, timeout);
}

bool Perform(WebTransferRequest* request)
{
    // A null request counts as a success.
    if (request == _null)
        return _true;
    // A handle made here serves only this request and its redirects, and is destroyed below.
    bool madeHandle = request->mHandle == _null;
    if (madeHandle)
    {
        request->mHandle = CreateHandle(_false);
        if (request->mHandle == _null)
            return _false;
    }

    bool succeeded = _false;
    long code = 0;
    for (;;)
    {
        CURL* curl = static_cast<CURL*>(request->mHandle);
        HandleData* data = DataOf(curl);
        Preparation preparation = PrepareAttempt(request, curl, data);
        if (data != _null && data->mMulti != _null)
        {
            // On a multi handle, Perform only queues. A prepared attempt is left for Pump;
            // anything else is finished at once, as a success only when the range was already
            // done.
            QueueOnMulti(request, curl, data, preparation == _PREPARED);
            if (preparation == _PREPARED)
                return _true;
            // Nothing to send: the request ends here.
            FinishPending(data, preparation == _RANGE_DONE);
            return preparation == _RANGE_DONE;
        }
        if (preparation == _UNREACHABLE)
            break;
        if (preparation == _RANGE_DONE)
        {
            StoreProgress(request->mProgress, 1.0f);
            succeeded = _true;
            break;
        }
        CURLcode result = RunNow(curl, data);
        code = ResponseCode(curl);
        // A redirect is followed only when the transfer itself succeeded and FollowRedirect
        // agrees. The loop then prepares the next attempt on the same handle.
        if (result == CURLE_OK && IsRedirectCode(code) && FollowRedirect(request, curl))
            continue;
        CompleteTarget(request);
        succeeded = AttemptSucceeded(request, curl, result);
        RecordOutcome(data, request, curl, code, result, succeeded);
        if (succeeded)
            WebTransfer::NoteHostSuccess(request->mUrl);
        if (!succeeded)
            ForgetFailedRedirect(data, request);
        // A transport failure that did not succeed leaves the progress as it was.
        if (result == CURLE_OK || succeeded)
            StoreProgress(request->mProgress, succeeded ? 1.0f : 0.0f);
        break;
    }

    if (madeHandle)
    {
        // A redirect may have stored the handle in the request: it goes with
        // this attempt, the request must not keep it.
        String local = GetLocalEndpoint(request->mHandle);
        // The endpoints are read before the handle is destroyed, while its last connection is
        // still known.
        String remote = GetRemoteEndpoint(request->mHandle);
        LogTrace(L"[WS] Web download finish : %ls <-> %ls (%d)", local.Get(), remote.Get(), (int) code);
        DestroyHandle(request->mHandle);
        request->mHandle = _null;
    }
    return succeeded;
}

// Returns true when the handle has nothing pending and no transfer running, or when its pending
// request has just been finished. Otherwise it returns false, and the caller calls it again.
bool Pump(WebTransferHandle handle)
{
    CURL* curl = static_cast<CURL*>(handle);
    HandleData* data = DataOf(curl);
    if (data == _null || data->mMulti == _null)
        return _false;

    // curl_multi_wait, unlike select, copes with having no socket to wait on.
    curl_multi_wait(data->mMulti, _null, 0, 0, _null);
    int running = 0;
    curl_multi_perform(data->mMulti, &running);
    CollectFinished(curl, data);

    WebTransferRequest* request = data->mPending;
    if (request == _null)
        return running == 0;
    if (!data->mPendingDone)
        return _false;

    long code = ResponseCode(curl);
    // Perform queues the same request again, restarting its transfer on the new address. Pump
    // reports done only when Perform ended it at once.
    if (data->mPendingResult == CURLE_OK && IsRedirectCode(code) && FollowRedirect(request, curl))
    {
        Perform(request);
        return data->mPending == _null;
    }
    bool succeeded = AttemptSucceeded(request, curl, data->mPendingResult);
    RecordOutcome(data, request, curl, code, data->mPendingResult, succeeded);
    if (succeeded)
        NoteHostSuccess(request->mUrl);
    if (!succeeded)
    {
        // The request's bytes come from the forgotten place: none stay.
        CompleteTarget(request);
        ForgetFailedRedirect(data, request);
    }
    FinishPending(data, succeeded);
    return _true;
}

void SendGet(WebTransferHandle handle, StringPtr url)
{
    HandleData* data = DataOf(static_cast<CURL*>(handle));
    if (data == _null || data->mMulti == _null)
        return;
    // A fresh easy handle takes none of CreateHandle's settings: no header lines, user agent or
    // connect timeout.
    CURL* get = curl_easy_init();
    if (get == _null)
    {
        LogFailure(L"[WS] libcurl gave no handle");
        return;
    }
    char text[_URL_BYTES];
    curl_easy_setopt(get, CURLOPT_URL, StringEncoding::ToUtf8(text, _URL_BYTES, url));
    // The answer is not looked at (libcurl would print it).
    curl_easy_setopt(get, CURLOPT_WRITEFUNCTION, &DiscardBody);
    curl_easy_setopt(get, CURLOPT_NOSIGNAL, 1L);
    // A server that stalls must not keep reports piling up on the multi
    // handle: the same low-speed limit as every other transfer.
    curl_easy_setopt(get, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(get, CURLOPT_LOW_SPEED_TIME, 10L);
    // The handle is tracked in mDetached, and CollectFinished cleans it up once it ends. If
    // tracking or queueing fails, it is dropped at once.
    if (data->mDetached.Add(get) == (_dword) -1 || curl_multi_add_handle(data->mMulti, get) != CURLM_OK)
    {
        data->mDetached.Remove(get);
        curl_easy_cleanup(get);
        LogFailure(L"[WS] Web request could not be queued : %ls", WebAddress::ForLog(url).Get());
    }
}

String GetLocalEndpoint(WebTransferHandle handle)
{
    return Endpoint(static_cast<CURL*>(handle), CURLINFO_LOCAL_IP, CURLINFO_LOCAL_PORT);
}

String GetRemoteEndpoint(WebTransferHandle handle)
{
    return Endpoint(static_cast<CURL*>(handle), CURLINFO_PRIMARY_IP, CURLINFO_PRIMARY_PORT);
}

} // namespace WebTransfer

} // namespace Tavro
