// The GDI loading screen: construction, frames, animations and images.
#include "LoadingScreen/Screens/RendererGdi.h"

#include <objidl.h>
#include <gdiplus.h>

#include "Common/Log.h"
#include "Common/MemBuffer.h"
#include "Common/Memory.h"
#include "LoadingScreen/Screens/ImageDecoder.h"
#include "LoadingScreen/Screens/ScreenResources.h"
#include "LoadingScreen/Screens/ScreenHost.h"
#include "Script/ScriptThunk.h"
#include "Platform/GdiplusPictures.h"

using namespace Tavro;

namespace
{

// GDI+ runs while any renderer exists: the first starts it, the last shuts it
// down.
ULONG_PTR sGdiplusToken = 0;
// Counts the renderers whose StartGdiplus succeeded; only those call StopGdiplus.
_dword sGdiplusUsers = 0;

bool StartGdiplus()
{
    // Only the first user starts GDI+. A failed start leaves the count at 0, so the next renderer
    // tries again.
    if (sGdiplusUsers == 0 && !GdiplusPictures::Start(sGdiplusToken))
    {
        LogFailure(L"[GDI] GDI+ could not be started");
        return false;
    }
    sGdiplusUsers++;
    return true;
}

void StopGdiplus()
{
    // Example: two renderers bring the count to 2. Destroying the first leaves 1 and GDI+ running;
    // the second brings it to 0 and stops GDI+.
    if (sGdiplusUsers == 0 || --sGdiplusUsers != 0)
        return;
    GdiplusPictures::Stop(sGdiplusToken);
}

// The delay of one frame in milliseconds: hundredths of a second, 50 ms when
// the image gives 0.
_dword FrameDelay(const _dword* delays, _dword frame)
{
    // Example: a stored 7 gives 70 ms, and a stored 0 gives 50 ms.
    _dword delay = delays[frame] * 10;
    return delay == 0 ? 50 : delay;
}

// Fills the rectangle with an ARGB colour (0xAARRGGBB to the platform's
// 0x00BBGGRR; alpha is not used).
void FillBackground(HDC dc, const RECT& area, _dword color)
{
    // Example: 0xFF336699 becomes RGB(0x33, 0x66, 0x99).
    HBRUSH brush = CreateSolidBrush(RGB((color >> 16) & 0xFF, (color >> 8) & 0xFF, color & 0xFF));
    ::FillRect(dc, &area, brush);
    DeleteObject(brush);
}

} // namespace

// The default background is black. mGdiplusStarted records whether this renderer was counted, so
// the destructor stops GDI+ only after a start that succeeded.
Tavro3DRenderer_GDI::Tavro3DRenderer_GDI(IScreenHost* host)
    : ScriptObject("_GDI"), mHost(host), mGraphics(_null), mBackground(0xFF000000), mDecoder(_null),
      mHeldElapsed(0), mRenderFunction(0),
      mRenderFailed(_false), mLastFrame(_null), mGdiplusStarted(StartGdiplus()),
      mTextCutLogged(_false)
{
}

Tavro3DRenderer_GDI::~Tavro3DRenderer_GDI()
{
    // Before GDI+ may stop: no image is made any more.
    delete mDecoder;
    mDecoder = _null;
    // Fonts, delay arrays and images are owned here, and all of them go before StopGdiplus at the
    // end.
    for (_dword i = 0; i < mFonts.GetLength(); i++)
        delete mFonts[i];
    for (_dword i = 0; i < mAnimations.GetLength(); i++)
        Memory::Free(mAnimations[i].mDelays);
    for (_dword i = 0; i < mImages.GetLength(); i++)
        delete mImages[i];
    delete mGraphics;
    if (mLastFrame != _null)
        DeleteObject(mLastFrame);
    // The render function's reference is freed only while a manager is still there to take it.
    LuaScriptManager* manager = ScriptThunk::GetManager();
    if (manager != _null && mRenderFunction != 0)
        manager->FreeRef(mRenderFunction);
    if (mGdiplusStarted)
        StopGdiplus();
    // ScriptObject's destructor unbinds the object from the script manager.
}

Gdiplus::Image* Tavro3DRenderer_GDI::LoadImageResource(StringPtr name)
{
    MemBuffer data;
    if (!LoadResourceOrFile(data, name))
        return _null;
    // Decodes on the calling thread, unlike the images queued on the decoder.
    return ImageDecoder::Decode(data);
}

bool Tavro3DRenderer_GDI::IsDecodingImages() const
{
    return mDecoder != _null && mDecoder->IsBusy();
}

void Tavro3DRenderer_GDI::SetImage(_dword slot, Gdiplus::Image* image)
{
    // The slot is used as an index as given. A null image stays in its slot with no animation.
    mImages[slot] = image;
    if (image != _null)
        AddAnimation(image);
}

bool Tavro3DRenderer_GDI::TakeImages()
{
    // Without a decoder no image was ever queued, so there is nothing to wait for.
    if (mDecoder == _null)
        return true;
    Array<Gdiplus::Image*> images;
    Array<_dword> slots;
    // Take fails while any image is unmade, and then no slot is filled, so the script's images
    // appear together.
    if (!mDecoder->Take(images, slots))
        return false;
    for (_dword i = 0; i < images.GetLength(); i++)
        SetImage(slots[i], images[i]);
    return true;
}

void Tavro3DRenderer_GDI::AddAnimation(Gdiplus::Image* image)
{
    UINT dimensions = image->GetFrameDimensionsCount();
    if (dimensions == 0)
        return;
    GUID* list = (GUID*) Memory::Allocate(dimensions * sizeof(GUID));
    if (list == _null)
        return;
    image->GetFrameDimensionsList(list, dimensions);
    bool timed = _false;
    for (UINT i = 0; i < dimensions; i++)
        timed = timed || IsEqualGUID(list[i], Gdiplus::FrameDimensionTime);
    // The frame count is read from the first dimension listed.
    UINT frames = image->GetFrameCount(&list[0]);
    Memory::Free(list);
    UINT size = image->GetPropertyItemSize(PropertyTagFrameDelay);
    // A still image, or one without a usable frame-delay property, gets no animation.
    if (!timed || frames == 0 || size < sizeof(Gdiplus::PropertyItem))
        return;
    Gdiplus::PropertyItem* item = (Gdiplus::PropertyItem*) Memory::Allocate(size);
    if (item == _null)
        return;
    ImageAnimation animation = {image, _null, 0, frames, 0, 0};
    if (image->GetPropertyItem(PropertyTagFrameDelay, size, item) == Gdiplus::Ok)
    {
        // One 32-bit delay per frame; frames the property leaves out wait 0.
        animation.mDelays = (_dword*) Memory::Allocate(frames * sizeof(_dword));
        if (animation.mDelays != _null)
        {
            Memory::Fill(animation.mDelays, 0, frames * sizeof(_dword));
            _dword given = item->length / sizeof(_dword);
            // Example: a property with 3 delays for 5 frames copies 3 of them. Frames 4 and 5 keep
            // 0, which FrameDelay turns into 50 ms.
            Memory::Copy(animation.mDelays, item->value, (given < frames ? given : frames) * sizeof(_dword));
        }
    }
    Memory::Free(item);
    // Without delays, after a failed read or allocation, the image is drawn still.
    if (animation.mDelays == _null)
        return;
    animation.mDelay = FrameDelay(animation.mDelays, 0);
    // The animation starts on frame 0. mAnimations owns mDelays, which the destructor frees.
    mAnimations.Add(animation);
}

void Tavro3DRenderer_GDI::Update(_dword elapsed)
{
    if (!TakeImages())
    {
        // Time that passes while images are made is kept, so the animations catch up once the
        // images appear.
        mHeldElapsed += elapsed;
        return;
    }
    // Example: two updates of 16 ms held during decoding, plus this one of 16 ms, give 48 ms.
    elapsed += mHeldElapsed;
    mHeldElapsed = 0;
    for (_dword i = 0; i < mAnimations.GetLength(); i++)
    {
        ImageAnimation& animation = mAnimations[i];
        animation.mElapsed += elapsed;
        if (animation.mElapsed < animation.mDelay)
            continue;
        // At most one frame advances per update, and any overshoot is dropped. Example: with a 100
        // ms delay and 40 ms updates, the third update reaches 120 ms, moves on one frame and
        // restarts from 0.
        animation.mElapsed = 0;
        // mFrameCount is never 0 here, because AddAnimation skips images without frames.
        animation.mFrame = (animation.mFrame + 1) % animation.mFrameCount;
        animation.mImage->SelectActiveFrame(&Gdiplus::FrameDimensionTime, animation.mFrame);
        animation.mDelay = FrameDelay(animation.mDelays, animation.mFrame);
    }
}

bool Tavro3DRenderer_GDI::CallRenderFunction()
{
    LuaScriptManager* manager = ScriptThunk::GetManager();
    // With no manager or no function, the frame counts as whole, holding only the background.
    if (manager == _null || mRenderFunction == 0)
        return true;
    manager->CallFunction(_null, (ScriptFunctionKey) mRenderFunction, _null);
    // A call that ran without error leaves the last error empty.
    String error;
    manager->GetLastError(error);
    if (error.IsEmpty())
        return true;
    // The manager has logged the error; the function is dropped so that it
    // is logged once, and the screen keeps its last whole frame.
    manager->FreeRef(mRenderFunction);
    mRenderFailed = _true;
    return false;
}

void Tavro3DRenderer_GDI::Render()
{
    // No host means the renderer was made by a script. A non-null mGraphics means a Render is
    // already under way on this object.
    if (mHost == _null || mGraphics != _null || !TakeImages())
        return;
    HWND window = mHost->GetHostWindow();
    RECT client = {0, 0, 0, 0};
    GetClientRect(window, &client);
    int width = client.right - client.left;
    int height = client.bottom - client.top;
    if (width <= 0 || height <= 0)
        return;
    HDC windowDC = GetDC(window);
    if (windowDC == _null)
        return;
    // Drawing goes into an off-screen bitmap, which reaches the window in one copy at the end.
    HDC memoryDC = CreateCompatibleDC(windowDC);
    HBITMAP bitmap = CreateCompatibleBitmap(windowDC, width, height);
    if (memoryDC == _null || bitmap == _null)
    {
        if (bitmap != _null)
            DeleteObject(bitmap);
        if (memoryDC != _null)
            DeleteDC(memoryDC);
        ReleaseDC(window, windowDC);
        return;
    }
    HGDIOBJ previous = SelectObject(memoryDC, bitmap);

    FillBackground(memoryDC, client, mBackground);

    bool whole = _false;
    // Once the function has failed it is never called again; whole stays false and the last whole
    // frame is shown.
    if (!mRenderFailed)
    {
        // mGraphics wraps the memory DC only for the length of the call, and it is null again
        // before the copy.
        mGraphics = new Gdiplus::Graphics(memoryDC);
        whole = CallRenderFunction();
        delete mGraphics;
        mGraphics = _null;
    }
    if (!whole)
    {
        // What a failed function drew goes: the background, and over it the
        // last whole frame when there is one.
        FillBackground(memoryDC, client, mBackground);
        if (mLastFrame != _null)
        {
            HDC lastDC = CreateCompatibleDC(windowDC);
            HGDIOBJ lastPrevious = SelectObject(lastDC, mLastFrame);
            BITMAP size;
            GetObjectW(mLastFrame, sizeof(size), &size);
            // The last frame is copied at its own size, so after a resize a larger window shows
            // background around it.
            BitBlt(memoryDC, 0, 0, size.bmWidth, size.bmHeight, lastDC, 0, 0, SRCCOPY);
            SelectObject(lastDC, lastPrevious);
            DeleteDC(lastDC);
        }
    }
    BitBlt(windowDC, 0, 0, width, height, memoryDC, 0, 0, SRCCOPY);
    // The bitmap is deselected before it is kept or deleted, since GDI does not delete a bitmap
    // still selected into a DC.
    SelectObject(memoryDC, previous);
    DeleteDC(memoryDC);
    ReleaseDC(window, windowDC);
    // A frame drawn with no render function is only background, so it is not kept.
    if (whole && mRenderFunction != 0)
    {
        // Kept as the last whole frame.
        if (mLastFrame != _null)
            DeleteObject(mLastFrame);
        mLastFrame = bitmap;
    }
    else
        DeleteObject(bitmap);
}
