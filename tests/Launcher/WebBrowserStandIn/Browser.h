// The stand-in control and its navigation steps.
#pragma once

#include <windows.h>

namespace WebBrowserStandIn
{

// A new control, asked for iid.
HRESULT CreateBrowser(REFIID iid, void** result);

// Navigation steps posted or timed and not yet run.
int PendingSteps();

} // namespace WebBrowserStandIn
