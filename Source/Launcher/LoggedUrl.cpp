// Addresses for log lines.
#include "Launcher/LoggedUrl.h"

namespace Tavro
{

String LoggedUrl(StringPtr url)
{
    const wchar_t* text = url.Get();
    _dword length = 0;
    while (text[length] != 0 && text[length] != L'?' && text[length] != L'#')
        length++;
    return String(text, length);
}

} // namespace Tavro
