// Bare names of files and folders that launch scripts give.
#include "Launcher/Install/BareName.h"

#include "Common/FileName.h"
#include "Common/Log.h"

namespace Tavro
{

bool BareName::IsBare(StringPtr name)
{
    return FileName::IsBare(name);
}

bool BareName::Accept(const wchar_t* what, StringPtr name)
{
    if (IsBare(name))
        return true;
    LogFailure(L"[MC] Refused %ls: not a bare name: %.64ls", what, name.Get() != _null ? name.Get() : L"");
    return false;
}

} // namespace Tavro
