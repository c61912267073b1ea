// Bare names of files and folders that launch scripts give.
#include "Launcher/BareName.h"

#include <wchar.h>

#include "Common/DeviceName.h"
#include "Common/Log.h"

namespace Tavro
{

namespace
{

// The c < 0x20 test runs first, which also stops c == 0 from reaching wcschr, where it would match
// the terminator.
bool IsForbiddenChar(wchar_t c)
{
    return c < 0x20 || wcschr(L"\\/:?*<>|\"", c) != _null;
}

} // namespace

bool BareName::IsBare(StringPtr name)
{
    _dword length = name.Length();
    if (length == 0 || length > _NAME_CHARS_MAX)
        return false;
    const wchar_t* text = name.Get();
    for (_dword i = 0; i < length; i++)
        if (IsForbiddenChar(text[i]))
            return false;
    // Checked after the loop; length is at least 1 here, so the last character exists.
    if (text[length - 1] == L'.' || text[length - 1] == L' ')
        return false;
    return !DeviceName::IsDevice(name);
}

bool BareName::Accept(const wchar_t* what, StringPtr name)
{
    if (IsBare(name))
        return true;
    // A null text is logged as empty rather than handed to the format.
    LogFailure(L"[MC] Refused %ls: not a bare name: %.64ls", what, name.Get() != _null ? name.Get() : L"");
    return false;
}

} // namespace Tavro
