// The loading size that a game page's address asks for with its "w" and "h"
// query parameters, and the sizes the launcher accepts from a page.
#pragma once

#include <windows.h>

#include "Common/String.h"

namespace Tavro
{

namespace PageSize
{

// The smallest loading size taken from a page.
const int _MIN_WIDTH  = 320;
const int _MIN_HEIGHT = 240;

// The decimal numbers at the start of the values of the first "w" and the
// first "h" parameter of url's query (names compared whole and
// case-sensitively, so "show=3" is no "w"); 0 for a parameter that is
// missing or whose value does not start with a number.
void Read(StringPtr url, int& width, int& height);

// True when the size is at least the minimum and at most the work area's.
bool Fits(int width, int height, const RECT& workArea);

} // namespace PageSize

} // namespace Tavro
