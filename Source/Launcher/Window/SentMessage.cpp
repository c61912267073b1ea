// Window messages that carry pointers.
#include "Launcher/Window/SentMessage.h"

#include "Common/Log.h"

namespace Tavro
{

namespace
{

const DWORD _READABLE = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                        PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
const DWORD _WRITABLE = PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;

// The end of the region at the address when its pages carry one of the
// protections; null otherwise.
const char* RegionEnd(const char* at, DWORD protections)
{
    MEMORY_BASIC_INFORMATION info;
    if (VirtualQuery(at, &info, sizeof(info)) == 0 || info.State != MEM_COMMIT ||
        (info.Protect & PAGE_GUARD) != 0 || (info.Protect & protections) == 0)
        return nullptr;
    return static_cast<const char*>(info.BaseAddress) + info.RegionSize;
}

bool HasProtection(const void* address, size_t size, DWORD protections)
{
    if (address == nullptr)
        return false;
    const char* at = static_cast<const char*>(address);
    uintptr_t last = reinterpret_cast<uintptr_t>(at) + size;
    if (last < reinterpret_cast<uintptr_t>(at))
        return false;
    const char* end = at + size;
    while (at < end)
    {
        at = RegionEnd(at, protections);
        if (at == nullptr)
            return false;
    }
    return true;
}

// The pointer-carrying message that a loop of this thread took from the
// queue last, until a window procedure drops it or the next message is
// taken.
struct TakenMessage
{
    bool   mSet;
    HWND   mWindow;
    UINT   mMessage;
    WPARAM mWParam;
    LPARAM mLParam;
};

thread_local HHOOK        tQueueHook = _null;
thread_local TakenMessage tTaken     = {};

LRESULT CALLBACK NoteTakenMessage(int code, WPARAM removal, LPARAM data)
{
    if (code == HC_ACTION && removal == PM_REMOVE)
    {
        const MSG* message = reinterpret_cast<const MSG*>(data);
        tTaken.mSet = SentMessage::CarriesPointers(message->message);
        if (tTaken.mSet)
        {
            tTaken.mWindow  = message->hwnd;
            tTaken.mMessage = message->message;
            tTaken.mWParam  = message->wParam;
            tTaken.mLParam  = message->lParam;
        }
    }
    return CallNextHookEx(_null, code, removal, data);
}

} // namespace

namespace SentMessage
{

bool WatchPostedMessages()
{
    if (tQueueHook != _null)
        return _true;
    tQueueHook = SetWindowsHookExW(WH_GETMESSAGE, &NoteTakenMessage, _null, GetCurrentThreadId());
    if (tQueueHook == _null)
        LogFailure(L"[MC] Cannot watch the posted messages (error %u)", (unsigned) GetLastError());
    return tQueueHook != _null;
}

bool IsPostedPointerMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // A message sent from this thread calls the procedure directly, without
    // the queue; one from elsewhere is refused by the handlers themselves.
    if (!tTaken.mSet || !CarriesPointers(message) || !IsFromThisThread())
        return _false;
    if (tTaken.mWindow != window || tTaken.mMessage != message || tTaken.mWParam != wParam ||
        tTaken.mLParam != lParam)
        return _false;
    tTaken.mSet = _false;
    LogTrace(L"[MC] Posted message 0x%x with pointers dropped", message);
    return _true;
}

bool CarriesPointers(unsigned message)
{
    switch (message)
    {
    case WM_USER + 62:      // _WM_INVOKE: command name and InvokeRecord
    case WM_USER + 201:     // a page's game server name
    case WM_USER + 202:     // a page's console text
    case WM_USER + 257:     // QQPageRecord
        return true;
    default:
        return false;
    }
}

bool IsFromThisThread()
{
    return InSendMessageEx(nullptr) == ISMEX_NOSEND;
}

bool IsReadable(const void* address, size_t size)
{
    return HasProtection(address, size, _READABLE);
}

bool IsWritable(void* address, size_t size)
{
    return HasProtection(address, size, _WRITABLE);
}

bool IsReadableText(const wchar_t* text, size_t maxChars)
{
    if (text == nullptr || (reinterpret_cast<uintptr_t>(text) & 1) != 0)
        return false;
    const wchar_t* at = text;
    const wchar_t* limit = text + maxChars + 1;
    while (at < limit)
    {
        const char* end = RegionEnd(reinterpret_cast<const char*>(at), _READABLE);
        if (end == nullptr)
            return false;
        // Characters wholly inside the region; a region end always falls on
        // a page boundary, so none straddles it.
        const wchar_t* stop = reinterpret_cast<const wchar_t*>(end);
        for (; at < stop && at < limit; at++)
            if (*at == 0)
                return true;
    }
    return false;
}

} // namespace SentMessage

} // namespace Tavro
