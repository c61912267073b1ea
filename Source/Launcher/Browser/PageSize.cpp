// The loading size from a game page's address.
#include "Launcher/Browser/PageSize.h"

#include <cwchar>

namespace Tavro
{

namespace PageSize
{

namespace
{

// The number at the start of value (an optional sign, then digits), kept
// within the int range; 0 when there is none.
int ReadNumber(const wchar_t* value, _dword length)
{
    String text(value, length);
    long number = wcstol(text.Get(), _null, 10);
    return (int) number;
}

} // namespace

void Read(StringPtr url, int& width, int& height)
{
    width = 0;
    height = 0;
    bool widthSeen = false;
    bool heightSeen = false;
    const wchar_t* text = url.Get();
    _dword query = url.Find(L'?');
    if (query == (_dword) -1)
        return;
    for (_dword at = query + 1; text[at] != 0 && text[at] != L'#';)
    {
        _dword end = at;
        while (text[end] != 0 && text[end] != L'#' && text[end] != L'&')
            end++;
        _dword equals = at;
        while (equals < end && text[equals] != L'=')
            equals++;
        if (equals < end && equals == at + 1)
        {
            const wchar_t* value = text + equals + 1;
            _dword length = end - equals - 1;
            if (text[at] == L'w' && !widthSeen)
            {
                width = ReadNumber(value, length);
                widthSeen = true;
            }
            else if (text[at] == L'h' && !heightSeen)
            {
                height = ReadNumber(value, length);
                heightSeen = true;
            }
        }
        at = text[end] == L'&' ? end + 1 : end;
    }
}

bool Fits(int width, int height, const RECT& workArea)
{
    return width >= _MIN_WIDTH && height >= _MIN_HEIGHT && width <= workArea.right - workArea.left &&
           height <= workArea.bottom - workArea.top;
}

} // namespace PageSize

} // namespace Tavro
