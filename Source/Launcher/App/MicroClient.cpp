// MicroClient: the launcher's application record: defaults and lifetime.
#include "Launcher/App/MicroClient.h"
#include "Common/OwnFiles.h"

#include "Launcher/Window/FrameWindow.h"
#include "Launcher/Window/LauncherWindow.h"

namespace Tavro
{

// FrameWindow::sSlots is pointed at mFrames below, so both sides must agree on the table's length.
static_assert(MicroClient::_FRAME_SLOTS == FrameWindow::_SLOTS, "the frames' table is the record's");


MicroClient::MicroClient()
    : mPromptKind(_PROMPT_NONE),
      mStage(_STAGE_WEB_WINDOW),
      mPromptCaption(L"提示"),
      mCleanCachePrompt(L"确定清理游戏缓存数据吗？"),
      mExitPrompt(L"是否确定退出微端？"),
      mVipLineText(L"VIP专线"),
      mBossKeyPrompt(L"设置的老板键太简单，请至少使用Ctrl，Alt或Shift中的一个键"),
      mSwitchServerPrompt(L"当前服与要切换的服一致，继续将导致游戏界面刷新，请确认是否继续？"),
      mStyle(_STYLE_SYSTEM_BUTTON | _STYLE_MAX_BUTTON | _STYLE_MIN_BUTTON | 0x1),
      mWidth(1200),
      mHeight(900),
      mLoadingWidth(0),
      mLoadingHeight(0),
      mAbort(0),
      mEnableScrollBar(0),
      mGameHandlesClose(0),
      mAppSize(900),
      mAppTimeout(3000),
      mRunMode(_RUN_NORMAL),
      mIMCloseX(0),
      mIMCloseY(0),
      mVideoCloseX(0),
      mVideoCloseY(0),
      mBossHotKey(0),
      mBossKeyEnabled(0),
      mHallClient(_null),
      mMainWindow(_null)
{
    for (_dword i = 0; i < 4; i++)
        mGameMargins[i] = 0;
    for (_dword i = 0; i < 6; i++)
        mIMParams[i] = 0;
    mVideoParams[0] = mVideoParams[1] = 0;
    // Starting every slot at null lets the destructor delete all seven slots, whether or not a
    // frame was ever made.
    for (_dword i = 0; i < _FRAME_SLOTS; i++)
        mFrames[i] = _null;
    // The frames take and leave their slots in this record's table.
    FrameWindow::sSlots = mFrames;
}

MicroClient::~MicroClient()
{
    // The client is released through the hall library, so this must come before the library is
    // unloaded.
    ReleaseHallClient();
    mHallLibrary.Unload();
    // Pages first: they may live in the frames' windows.
    DestroyPages();
    // A frame clears its own slot as it goes.
    for (_dword i = 0; i < _FRAME_SLOTS; i++)
        delete mFrames[i];
    // The shared pointer is cleared only while it still refers to this record's table.
    if (FrameWindow::sSlots == mFrames)
        FrameWindow::sSlots = _null;
    mMenus.FreeData();
}

LauncherWindow* GetLauncherWindow()
{
    // Null when no instance exists yet, or before start-up sets the window record.
    MicroClient* client = MicroClient::GetSingleton();
    return client != _null ? client->mMainWindow : _null;
}

HWND GetLauncherWindowHandle()
{
    LauncherWindow* launcher = GetLauncherWindow();
    // Null while the launcher window record is absent.
    return launcher != _null ? launcher->mWindow : _null;
}

} // namespace Tavro
