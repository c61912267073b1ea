// LoaderHost: the launcher's side of the loading-screen library.
//
// This file holds the part the stage loop needs to reach the game stage:
// reading the game page's parameters (ChooseLoader), the library's source,
// the data folder and the game parameters. The library itself (checking,
// loading and driving it, the loading picture, the blacklist and the
// statistics report) is not here yet: Init, Load, Paint, PollRemoteLoader and
// ForwardMessage are the places where it plugs in, and do nothing until then.
#pragma once

#include <windows.h>

#include "Common/Array.h"
#include "Common/String.h"
#include "Common/Types.h"

namespace Tavro
{

class LoaderHost
{
public:
    // The loader file's name in the data folder.
    static const wchar_t* const _LOADER_FILE;

    static LoaderHost sInstance;

    HMODULE       mResourceModule;   // always the launcher itself
    HWND          mGameWindow;
    String        mSourceURL;        // a "local:\" or "local://" prefix marks a local file
    String        mDigest;           // expected digest text of the library
    String        mLocalPath;        // data folder + "\tavro3d.lod"
    String        mGameName;
    String        mTickURL;
    Array<String> mCdnAddresses;
    Array<String> mParamKeys;
    Array<String> mParamValues;

    LoaderHost();

    // Idle hook of the page stages: while a page has shown a game URL, reads
    // the game page's parameters and chooses the library's source; then the
    // page becomes the game page and the stage's loop ends. Always true.
    static bool ChooseLoader(_dword elapsed);

    void SetSource(StringPtr url, StringPtr digest);
    // Enters the data folder of the game (the current directory for an empty
    // name or with useCurrentFolder) and names the local library file there.
    void LocateLoaderFile(StringPtr gameName, int sizeMB, bool useCurrentFolder);
    // The folder recorded in the game's install.inf, else the profile's
    // tavro folder of the game on the first drive with room for sizeMB.
    static String PrepareDataFolder(StringPtr gameName, int sizeMB);
    // "key=value" texts are split at the first "="; other texts take the
    // element name as their key.
    void AddGameParam(StringPtr elementName, StringPtr text);

    // -- the library (not built yet: these report nothing loaded)
    bool Init(HWND gameWindow);
    bool Load();
    bool PollRemoteLoader();
    void Paint();
    LRESULT ForwardMessage(UINT message, WPARAM wParam, LPARAM lParam);

    // Frees the library and resets the record; safe to call any number of
    // times (the reset of a stage and then the game window's destroy hook).
    void Unload();

    // Hooks of the game window's record.
    static bool OnGameWindowCreated();
    static void OnGameWindowDestroyed(HWND window);

private:
    void Reset();
};

} // namespace Tavro
