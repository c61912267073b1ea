// Window messages that carry pointers.
#include "Launcher/SentMessage.h"

#include <windows.h>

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

} // namespace

namespace SentMessage
{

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
