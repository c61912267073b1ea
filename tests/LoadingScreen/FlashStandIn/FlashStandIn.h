// A stand-in for the Shockwave Flash control, for tests (there is no Flash
// control here). It is a COM DLL serving the control's class identifier
// {D27CDB6E-AE6D-11CF-96B8-444553540000}; tests that want it call
// FlashStandIn_Register, which registers its class object in the test
// process (CoRegisterClassObject); other tests see no Flash control at all.
//
// What it does, as the control does:
// - IOleObject::DoVerb activates it in place: a child window of the site's
//   window at the given rectangle; Close destroys it.
//   IOleInPlaceObject::SetObjectRects moves it.
// - IDispatch by member name: LoadMovie(layer, path), Play(),
//   SetVariable(name, value), GetVariable(name) ("$version" answers
//   "WIN 32,0,0,1"; an unknown variable answers the empty text),
//   SetZoomRect(left, top, right, bottom), and the properties Menu and
//   BackgroundColor.
// - Its "movie" is a text of timed variable assignments, one a line:
//     <frame> <name> <value>
//   A frame passes each time the host sets "TavroLoaderProgress" (once per
//   poll); an assignment runs when its frame has come (frame 0 at Play).
//   A movie file whose first line is "refuse" is refused.
// Every observation goes to the journal, one line each: "created",
// "window WxH", "LoadMovie LAYER NAME" (the file name without its folder),
// "Play", "SetVariable NAME=VALUE" (not for the progress and speed),
// "SetZoomRect L T R B", "Menu 0", "BackgroundColor 0", "rects WxH",
// "lbuttondown", "rbuttondown", "closed".
#pragma once

#include <windows.h>

#ifdef FLASH_STANDIN_BUILD
#define FLASH_STANDIN_API extern "C" __declspec(dllexport)
#else
#define FLASH_STANDIN_API extern "C" __declspec(dllimport)
#endif

// Registers / revokes the class object in this process (COM initialised on
// the calling thread).
FLASH_STANDIN_API HRESULT FlashStandIn_Register();
FLASH_STANDIN_API void FlashStandIn_Revoke();

// The journal as lines ending in '\n': the characters needed with the NUL;
// copies as much as fits.
FLASH_STANDIN_API int FlashStandIn_ReadJournal(wchar_t* buffer, int capacity);
FLASH_STANDIN_API void FlashStandIn_ClearJournal();

// Controls alive, and the control's window of the last one activated.
FLASH_STANDIN_API int FlashStandIn_LiveObjects();
FLASH_STANDIN_API HWND FlashStandIn_MovieWindow();

#ifdef __cplusplus
#include <string>
#include <vector>

#include "Support/StandInJournal.h"

namespace FlashStandIn
{

inline std::vector<std::wstring> Journal()
{
    return StandInJournal::Lines(&FlashStandIn_ReadJournal);
}

inline bool HasLine(const std::wstring& line)
{
    for (const std::wstring& entry : Journal())
        if (entry == line)
            return true;
    return false;
}

} // namespace FlashStandIn
#endif
