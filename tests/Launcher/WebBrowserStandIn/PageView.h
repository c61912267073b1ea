// The control's document window: the loaded page drawn as text (see
// WebBrowserStandIn.h for the look).
#pragma once

#include <windows.h>

#include <string>

#include "PageText.h"

namespace WebBrowserStandIn
{

// Window procedure of the document window; the page it shows is its own.
LRESULT CALLBACK DocumentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Shows the page's text and address in the document window.
void ShowPageText(HWND document, const PageText& text, const std::wstring& address);

// Shows that the address could not be loaded (status 0: no answer).
void ShowPageError(HWND document, const std::wstring& address, DWORD status);

} // namespace WebBrowserStandIn
