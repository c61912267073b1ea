/*
 * Closes the event the holder had and creates a new unsignalled one, which is unnamed when the
 * name is empty.
 */
#include "Platform/Event.h"

namespace Tavro
{

bool CreateEventObject(HANDLE& holder, bool manualReset, StringPtr name)
{
    if (holder != _null && holder != INVALID_HANDLE_VALUE)
        CloseHandle(holder);
    holder = _null;

    const wchar_t* eventName = name.Length() != 0 ? name.Get() : _null;
    holder = CreateEventW(_null, manualReset ? TRUE : FALSE, FALSE, eventName);
    return holder != _null;
}

} // namespace Tavro
