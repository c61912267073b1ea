// TavroLauncher: frames, skin and controls.
#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include "Common/Kernel.h"
#include "Common/MemBuffer.h"
#include "Launcher/Window/FrameWindow.h"
#include "Launcher/Window/LauncherWindow.h"
#include "Launcher/App/MicroClient.h"
#include "Launcher/ScriptObject/TavroLauncher.h"
#include "Platform/FileSystem.h"
#include "Script/ScriptThunk.h"

#ifdef LoadImage
#undef LoadImage
#endif

namespace Tavro
{

namespace
{

// The launcher's own image resource; an empty block when it is not there.
void LoadImageResource(StringPtr name, MemBuffer& block)
{
    // A failed load leaves the block empty, and callers pass that empty block on to the frame in
    // place of the image, so a missing image does not stop the control from being added.
    if (!LoadResourceFile(name, block))
        block.Clear();
}

// The script host holds each user button's object for its frame (its
// onClick lives in the object's proxy); once the frame is gone the script's
// own references alone decide. Without a host (it went first) there is
// nothing left to release.
void LetButtonObjectGo(uintptr_t id)
{
    IScriptManager* manager = Kernel::GetInstance()->mScriptManager;
    if (manager != _null)
        manager->UnholdObject(reinterpret_cast<TavroLauncherButton*>(id));
}

RECT MakeRect(int x, int y, int w, int h)
{
    // Converts origin and size to edges. For example, x = 10, y = 20, w = 30, h = 40 gives left
    // 10, top 20, right 40 and bottom 60.
    RECT rect = {x, y, x + w, y + h};
    return rect;
}

void AddFrameButton(int kind, int x, int y, int w, int h, StringPtr normal, StringPtr hover, StringPtr pressed,
                    _dword index)
{
    // Frame gives null for an index of 7 or more and for an empty slot, so a bad index adds
    // nothing.
    FrameWindow* frame = TavroLauncher::Frame(index);
    if (frame == _null)
        return;
    // The three images go to AddButton in the order normal, hover, pressed. Built-in buttons pass
    // id 0 and cursor 0, unlike user buttons, which carry their object.
    MemBuffer images[3];
    LoadImageResource(normal, images[0]);
    LoadImageResource(hover, images[1]);
    LoadImageResource(pressed, images[2]);
    frame->AddButton(kind, 0, MakeRect(x, y, w, h), images[0], images[1], images[2], 0);
}

// Repaints a frame's surface at once (a hidden layered frame when it is shown).
void RepaintFrame(FrameWindow* frame)
{
    if (frame->mWindow == _null)
        return;
    // Layered frames are rebuilt through Recompose. Other frames are invalidated, and
    // RDW_UPDATENOW paints them before RedrawWindow returns.
    if (frame->mKind == FrameWindow::_KIND_LAYERED)
        frame->Recompose();
    else
        RedrawWindow(frame->mWindow, _null, _null, RDW_INVALIDATE | RDW_UPDATENOW);
}

void SetStyleBit(_dword bit, bool on)
{
    MicroClient* client = TavroLauncher::Client();
    if (client == _null)
        return;
    // Only the one bit changes and the other style bits keep their values. For example, with
    // mStyle 0x6 and bit 0x2, turning it off leaves 0x4.
    if (on)
        client->mStyle |= bit;
    else
        client->mStyle &= ~bit;
}

} // namespace

// ---- frame windows ----

void TavroLauncher::NewFrameWin(_dword index, StringPtr title, int x, int y, int w, int h, _dword kind)
{
    MicroClient* client = Client();
    // An index past the slot count or a slot that already holds a frame is refused, so a second
    // call for the same index keeps the first frame.
    if (client == _null || index >= MicroClient::_FRAME_SLOTS || client->mFrames[index] != _null)
        return;
    // Create takes kind between the position and the size, an order that differs from this
    // method's own parameters.
    FrameWindow* frame = new FrameWindow(index);
    // Create takes the slot.
    if (!frame->Create(title, x, y, (int) kind, w, h))
        delete frame;
}

void TavroLauncher::Resize(int x, int y, int w, int h, _dword index)
{
    FrameWindow* frame = Frame(index);
    // Frames whose window does not exist yet are skipped; the TRUE argument repaints the moved
    // window.
    if (frame != _null && frame->mWindow != _null)
        MoveWindow(frame->mWindow, x, y, w, h, TRUE);
}

void TavroLauncher::SetBackground(StringPtr image, _dword index)
{
    FrameWindow* frame = Frame(index);
    if (frame == _null)
        return;
    MemBuffer block;
    LoadImageResource(image, block);
    // The frame is repainted only when SetBackground reports that it took the block.
    if (frame->SetBackground(block))
        RepaintFrame(frame);
}

void TavroLauncher::SetupRegion(StringPtr resource, _dword index)
{
    FrameWindow* frame = Frame(index);
    MemBuffer block;
    // The resource bytes are read as RGNDATA, so an empty or missing resource ends here without
    // touching the window's region.
    if (frame == _null || frame->mWindow == _null || !LoadResourceFile(resource, block) || block.GetSize() == 0)
        return;
    HRGN region = ExtCreateRegion(_null, block.GetSize(), reinterpret_cast<const RGNDATA*>(block.GetData()));
    // After a successful SetWindowRgn the system owns the region, so it is deleted only when the
    // call returns 0.
    if (region != _null && SetWindowRgn(frame->mWindow, region, TRUE) == 0)
        DeleteObject(region);
}

void TavroLauncher::AddCloseButton(int x, int y, int w, int h, StringPtr normal, StringPtr hover, StringPtr pressed,
                                   _dword index)
{
    AddFrameButton(FrameButton::_KIND_CLOSE, x, y, w, h, normal, hover, pressed, index);
}

void TavroLauncher::AddMinimizeButton(int x, int y, int w, int h, StringPtr normal, StringPtr hover,
                                      StringPtr pressed, _dword index)
{
    AddFrameButton(FrameButton::_KIND_MINIMIZE, x, y, w, h, normal, hover, pressed, index);
}

TavroLauncherButton* TavroLauncher::AddUserButton(int x, int y, int w, int h, StringPtr normal, StringPtr hover,
                                                  StringPtr pressed, _dword cursor, _dword index)
{
    FrameWindow* frame = Frame(index);
    if (frame == _null)
        return _null;
    // A button whose mBinding is null has no script side, so it is deleted and the script gets
    // nil.
    TavroLauncherButton* button = new TavroLauncherButton();
    if (button->mBinding == _null)
    {
        delete button;
        return _null;
    }
    // The frame's button keeps the object (and the functions in its proxy)
    // alive for as long as the frame may report a click on it.
    IScriptManager* manager = ScriptThunk::GetManager();
    if (manager != _null)
    {
        // Without a script manager the button is not held, and the hook that releases it is not
        // installed. The hook is set again on each call and always points at LetButtonObjectGo.
        manager->HoldObject(button);
        FrameWindow::OnUserButtonGone = &LetButtonObjectGo;
    }
    MemBuffer images[3];
    LoadImageResource(normal, images[0]);
    LoadImageResource(hover, images[1]);
    LoadImageResource(pressed, images[2]);
    // The button pointer travels as the frame button's id, which LetButtonObjectGo casts back when
    // the frame drops it. The cursor keeps only its low byte.
    frame->AddButton(FrameButton::_KIND_USER, reinterpret_cast<uintptr_t>(button), MakeRect(x, y, w, h), images[0],
                     images[1], images[2], (_byte) cursor);
    return button;
}

void TavroLauncher::AddLabel(_dword id, int x, int y, int w, int h, StringPtr text, StringPtr font, _dword colour,
                             _dword size, _dword align, _dword index)
{
    FrameWindow* frame = Frame(index);
    if (frame != _null)
        frame->AddLabel(id, MakeRect(x, y, w, h), text, font, colour, (int) size, align <= 2 ? (int) align : 0);
}

void TavroLauncher::AddCheckBox(_dword id, int x, int y, int w, int h, _dword index)
{
    FrameWindow* frame = Frame(index);
    if (frame != _null)
        frame->AddCheckBox(id, MakeRect(x, y, w, h), Client()->mBossKeyEnabled ? 1 : 0);
}

void TavroLauncher::AddHotkeyBox(_dword id, int x, int y, int w, int h, StringPtr font, _dword colour, _dword size,
                                 _dword colour2, _dword index)
{
    FrameWindow* frame = Frame(index);
    if (frame != _null)
        frame->AddHotKeyBox(id, MakeRect(x, y, w, h), font, colour, (int) size, colour2, Client()->mBossHotKey);
}

void TavroLauncher::AddComboBox(_dword id, int x, int y, int w, int h, StringPtr font, _dword colour, _dword size,
                                _dword colour2, _dword index)
{
    FrameWindow* frame = Frame(index);
    if (frame != _null)
        frame->AddComboBox(id, MakeRect(x, y, w, h), font, colour, (int) size, colour2);
}

void TavroLauncher::AddProgressBar(_dword id, int x, int y, int w, int h, StringPtr font, _dword colour,
                                   _dword size, _dword flag, StringPtr track, StringPtr bar, _dword index)
{
    FrameWindow* frame = Frame(index);
    if (frame == _null)
        return;
    MemBuffer front;
    MemBuffer back;
    // The bar image becomes the front block and the track image the back block, the reverse of the
    // parameter order.
    LoadImageResource(bar, front);
    LoadImageResource(track, back);
    frame->AddProgressBar(id, MakeRect(x, y, w, h), font, colour, (int) size, (int) flag, front, back);
}

void TavroLauncher::SendMsg(_dword msg, _word wParam, _dword lParam)
{
    // Only the launcher's own dialog messages, whose parameters are plain
    // numbers; other messages could make a number be read as a pointer.
    if (msg < _FIRST_SCRIPT_MESSAGE || msg > _LAST_SCRIPT_MESSAGE)
        return;
    LauncherWindow* main = MainWindow();
    HWND target = _null;
    // A visible launcher window receives the message. Otherwise frame 0's window gets it, and with
    // neither window nothing is sent.
    if (main != _null && main->mWindow != _null && IsWindowVisible(main->mWindow))
        target = main->mWindow;
    else if (Frame(0) != _null)
        target = Frame(0)->mWindow;
    if (target != _null)
        SendMessageW(target, msg, wParam, (LPARAM) lParam);
}

// ---- launcher window ----

void TavroLauncher::SetMinSize(int w, int h)
{
    LauncherWindow* main = MainWindow();
    if (main == _null)
        return;
    // Only stores the minimum size in the window's record; the window is not resized here.
    main->mMinWidth = w;
    main->mMinHeight = h;
}

void TavroLauncher::SetBackgroundLogo(StringPtr image)
{
    LauncherWindow* main = MainWindow();
    MemBuffer block;
    // When the image fails to load, the logo stays as it was, unlike SetBackground, which passes
    // an empty block.
    if (main == _null || !LoadResourceFile(image, block))
        return;
    main->SetLogo(block);
}

void TavroLauncher::SetCustomTitleBarBackground(StringPtr left, StringPtr middle, StringPtr right)
{
    LauncherWindow* main = MainWindow();
    MemBuffer blocks[3];
    // All three images must load; if any one fails, the title bar is left unchanged.
    if (main == _null || !LoadResourceFile(left, blocks[0]) || !LoadResourceFile(middle, blocks[1]) ||
        !LoadResourceFile(right, blocks[2]))
        return;
    main->SetTitleBarImages(blocks[0], blocks[1], blocks[2]);
}

void TavroLauncher::SetCustomTitleBarIcon(StringPtr image)
{
    LauncherWindow* main = MainWindow();
    MemBuffer block;
    if (main == _null || !LoadResourceFile(image, block))
        return;
    main->SetTitleIcon(block);
}

void TavroLauncher::SetCustomMenuBarMargins(int a, int b, int c, int d)
{
    LauncherWindow* main = MainWindow();
    if (main == _null)
        return;
    // The parameters map in order to the menu top, the menu left, the gap right of the menu and
    // the gap right of the title.
    main->mMenuTop = a;
    main->mMenuLeft = b;
    main->mMenuRightGap = c;
    main->mTitleRightGap = d;
}

void TavroLauncher::SetCustomMenuTextColor(_dword normal, _dword hover)
{
    LauncherWindow* main = MainWindow();
    if (main == _null)
        return;
    main->mMenuColour = normal;
    main->mMenuHoverColour = hover;
}

void TavroLauncher::EnableSystemButton(bool on)
{
    // The style bit changes only once the launcher window's record exists; before that the call
    // does nothing.
    if (MainWindow() != _null)
        SetStyleBit(MicroClient::_STYLE_SYSTEM_BUTTON, on);
}

void TavroLauncher::EnableMaxButton(bool on)
{
    if (MainWindow() != _null)
        SetStyleBit(MicroClient::_STYLE_MAX_BUTTON, on);
}

void TavroLauncher::EnableMinButton(bool on)
{
    if (MainWindow() != _null)
        SetStyleBit(MicroClient::_STYLE_MIN_BUTTON, on);
}

// ---- sizes ----

void TavroLauncher::SetLoadingSize(int w, int h)
{
    MicroClient* client = Client();
    if (client == _null)
        return;
    // Stored in the application record only; no window is resized here.
    client->mLoadingWidth = w;
    client->mLoadingHeight = h;
}

void TavroLauncher::SetGameMargins(int left, int top, int right, int bottom)
{
    MicroClient* client = Client();
    if (client == _null)
        return;
    // The margins are kept in the order left, top, right, bottom, at indices 0 to 3.
    client->mGameMargins[0] = left;
    client->mGameMargins[1] = top;
    client->mGameMargins[2] = right;
    client->mGameMargins[3] = bottom;
}

} // namespace Tavro
