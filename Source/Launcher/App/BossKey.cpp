// The boss key, the tray icon and hiding all windows at once.
#include <windows.h>

#include "Common/Log.h"
#include "Common/OwnFiles.h"
#include "Common/StringFormatter.h"
#include "Launcher/App/BossKey.h"
#include "Launcher/Window/FrameWindow.h"
#include "Launcher/Window/LauncherWindow.h"
#include "Launcher/App/MicroClient.h"
#include "Launcher/App/RunState.h"
#include "Launcher/Browser/WebWindow.h"
#include "Platform/Desktop.h"
#include "Platform/File.h"
#include "Platform/FileSaver.h"
#include "Platform/FileSystem.h"

namespace Tavro
{

// Keeps the boss-key settings in an eight-byte record in the folder that was current at start-up.
// It also hides or shows the launcher, its IM popup, the video popup and frames 1 onward as one
// operation. ReadBossKeyConfig has to run first, because it remembers the folder that RecordPath
// later uses for writes. HideAll and ShowAll share each popup's mWasVisible flag, so a popup is
// shown again only if it was visible when it was hidden.
const wchar_t* const _BOSS_KEY_FILE = OwnFile::Name(OwnFile::_BOSS_KEY_RECORD);

namespace
{

// Bytes 0 to 3 hold the hot-key code, low byte first, byte 4 holds the enabled flag, and bytes 5
// to 7 are zero; a code of 0x0241 is written as 41 02 00 00.
const _dword _RECORD_SIZE = 8;

String sBossKeyFolder;

String RecordPath()
{
    return StringFormatter::Format(L"%ls\\%ls", BossKeyFolder().Get(), _BOSS_KEY_FILE);
}

bool IsVisible(FrameWindow* frame)
{
    return frame != _null && frame->mWindow != _null && IsWindowVisible(frame->mWindow);
}

void HideAll(MicroClient& client, HWND launcher, bool fromHotKey)
{
    // Only the hot-key path removes the tray icon, and ShowAll adds it back only on that same
    // path; from the tray or the tray command the icon stays.
    if (fromHotKey)
        RemoveTrayIcon(launcher);
    ShowWindow(launcher, SW_HIDE);
    if (sIMPopup != _null)
    {
        sIMPopup->mWasVisible = IsWindowVisible(sIMPopup->mWindow) ? 1 : 0;
        sIMPopup->LogState(L"Hide");
        sIMPopup->mShown = 0;
        ShowWindow(sIMPopup->mWindow, SW_HIDE);
    }
    // The video popup is destroyed rather than hidden, and its pointer is cleared. ShowAll's
    // ShowAgain(sVideoPopup) therefore finds nothing to show unless a new popup was made in the
    // meantime.
    WebWindow::Destroy(sVideoPopup);
    sVideoPopup = _null;
    // The loop starts at slot 1, so frame 0 is never hidden here; ShowOrHideWindows does nothing
    // at all while frame 0 is visible.
    for (_dword i = 1; i < MicroClient::_FRAME_SLOTS; i++)
        if (client.mFrames[i] != _null && client.mFrames[i]->mWindow != _null)
            ShowWindow(client.mFrames[i]->mWindow, SW_HIDE);
}

void ShowAgain(WebWindow* popup)
{
    if (popup == _null || !popup->mWasVisible)
        return;
    popup->LogState(L"Show", 1);
    popup->mShown = 1;
    ShowWindow(popup->mWindow, SW_SHOW);
}

void ShowAll(MicroClient& client, HWND launcher, bool fromHotKey)
{
    if (fromHotKey)
        AddTrayIcon(launcher, StringPtr(client.mInstallSettings.mTitle));
    ShowWindow(launcher, SW_SHOW);
    UpdateWindow(launcher);
    if (IsIconic(launcher))
        ShowWindow(launcher, SW_RESTORE);
    ShowAgain(sIMPopup);
    ShowAgain(sVideoPopup);
}

} // namespace

String BossKeyFolder()
{
    return sBossKeyFolder.IsEmpty() ? GetCurrentFolder() : sBossKeyFolder;
}

void ReadBossKeyConfig()
{
    // This is set before RecordPath is built, so the folder is remembered even when no record
    // loads. Later writes go to this folder after the current directory has moved.
    sBossKeyFolder = GetCurrentFolder();
    MicroClient* client = MicroClient::GetSingleton();
    MemBuffer record;
    if (client == _null || !LoadFile(StringPtr(RecordPath()), record) || record.GetSize() < _RECORD_SIZE)
        return;
    const _byte* bytes = record.GetData();
    // Reassembles the little-endian code; the top byte is cast before its shift into bits 24 to
    // 31.
    client->mBossHotKey = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | ((_dword) bytes[3] << 24);
    client->mBossKeyEnabled = bytes[4] != 0 ? 1 : 0;
}

bool WriteBossKeyConfig()
{
    MicroClient* client = MicroClient::GetSingleton();
    if (client == _null)
        return _false;
    String path = RecordPath();
    _dword code = client->mBossHotKey;
    _byte record[_RECORD_SIZE] = {(_byte) code, (_byte) (code >> 8), (_byte) (code >> 16), (_byte) (code >> 24),
                                  client->mBossKeyEnabled, 0, 0, 0};
    // The new record takes the old one's place whole, or the old one stays.
    FileSaver saver;
    if (!saver.Begin(StringPtr(path), _RECORD_SIZE) || !saver.Write(record, _RECORD_SIZE) || !saver.Commit())
    {
        LogFailure(L"[MC] Could not save the boss key record %ls", path.Get());
        return _false;
    }
    return _true;
}

void ShowOrHideWindows(bool fromHotKey)
{
    MicroClient* client = MicroClient::GetSingleton();
    if (client == _null || client->mMainWindow == _null || client->mMainWindow->mWindow == _null)
        return;
    // Nothing happens while frame 0 is on screen.
    if (IsVisible(client->mFrames[0]))
        return;
    HWND launcher = client->mMainWindow->mWindow;
    // The launcher's own visibility picks the direction: if it is visible everything is hidden,
    // and if it is hidden everything is shown.
    if (IsWindowVisible(launcher))
        HideAll(*client, launcher, fromHotKey);
    else
        ShowAll(*client, launcher, fromHotKey);
}

} // namespace Tavro
