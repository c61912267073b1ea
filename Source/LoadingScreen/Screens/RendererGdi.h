// Tavro3DRenderer_GDI: the loading screen drawn by a script. On every frame
// the renderer paints the background colour into an off-screen bitmap, calls
// the script's render function (which draws through the object's members,
// script class "_GDI") and copies the bitmap into the host window. It also
// advances animated images.
#pragma once

#include <windows.h>

#include "Common/Array.h"
#include "Common/String.h"
#include "Script/ScriptObject.h"

namespace Gdiplus
{
class Font;
class Graphics;
class Image;
}

namespace Tavro
{
class IScriptManager;
class ImageDecoder;
class MemBuffer;
}

class IScreenHost;

// One animated image: its frame delays (hundredths of a second) and where it
// stands.
struct ImageAnimation
{
    Gdiplus::Image* mImage;
    Tavro::_dword*         mDelays;      // one per frame, from the frame-delay property
    Tavro::_dword          mFrame;
    Tavro::_dword          mFrameCount;
    Tavro::_dword          mElapsed;     // ms on the current frame
    Tavro::_dword          mDelay;       // ms of the current frame
};

class Tavro3DRenderer_GDI : public Tavro::ScriptObject
{
public:
    // Script alignment flags of drawText.
    static const Tavro::_dword _H_LEFT = 0, _H_CENTER = 1, _H_RIGHT = 2;
    static const Tavro::_dword _V_TOP = 0, _V_CENTER = 16, _V_BOTTOM = 32;

    // Drawn and measured texts are cut to this many UTF-16 units: GDI+ lays
    // a text out in time that grows faster than its length, on the UI thread.
    static const Tavro::_dword _TEXT_UNITS_MAX = 4096;

    // A renderer without host is one that a script made: it is never
    // rendered and its host-based properties read 0.
    explicit Tavro3DRenderer_GDI(IScreenHost* host = _null);
    ~Tavro3DRenderer_GDI() override;

    // Registers the script class "_GDI" with the manager.
    static void RegisterScriptClass(Tavro::IScriptManager* manager);

    // Both wait for the images the script loaded: until all are made (on
    // the decoder's worker), Render draws nothing (the window keeps what it
    // shows) and Update holds the elapsed time for the animations.
    void Update(Tavro::_dword elapsed);
    void Render();
    // True while an image the script loaded is still being made.
    bool IsDecodingImages() const;

    // -- properties
    int GetWidth();
    int GetHeight();
    float GetProgress();
    float GetSpeed();
    Tavro::StringPtr GetFailure();
    Tavro::_dword GetResCount();
    Tavro::_dword GetFinishCount();
    Tavro::_dword GetResSize();
    Tavro::_dword GetFinishSize();
    Tavro::_dword GetBgColor() { return mBackground; }
    void SetBgColor(Tavro::_dword color) { mBackground = color; }

    // -- methods
    void DrawLine(int x1, int y1, int x2, int y2, Tavro::_dword color);
    void DrawRect(int left, int top, int right, int bottom, Tavro::_dword color);
    void FillRect(int left, int top, int right, int bottom, Tavro::_dword color);
    int LoadFont(Tavro::StringPtr family, int size);
    void DrawTextIn(Tavro::_dword font, Tavro::StringPtr text, int left, int top, int right, int bottom, Tavro::_dword flags,
                  Tavro::_dword color);
    int GetTextHeight(Tavro::_dword font);
    int GetTextWidth(Tavro::_dword font, Tavro::StringPtr text);
    int LoadImageByName(Tavro::StringPtr name);
    void DrawImage(Tavro::_dword image, int x, int y, int width, int height);
    int GetImageHeight(Tavro::_dword image);
    int GetImageWidth(Tavro::_dword image);
    void OnRender();

    // The image made from the library's resource of that name, else the file
    // of that name in the current directory; null when neither exists.
    static Gdiplus::Image* LoadImageResource(Tavro::StringPtr name);

private:
    Gdiplus::Font* FontAt(Tavro::_dword index) const;
    Gdiplus::Image* ImageAt(Tavro::_dword index) const;
    void AddAnimation(Gdiplus::Image* image);
    // Puts the decoder's images in their places; false while one is still
    // being made.
    bool TakeImages();
    void SetImage(Tavro::_dword slot, Gdiplus::Image* image);
    // The length of text to draw or measure: at most _TEXT_UNITS_MAX, never
    // ending inside a surrogate pair; the first cut is logged.
    int BoundedLength(Tavro::StringPtr text);
    // Runs the render function; false when it failed.
    bool CallRenderFunction();

    IScreenHost*                   mHost;
    Gdiplus::Graphics*             mGraphics;     // only while Render runs
    Tavro::_dword                         mBackground;
    Tavro::Array<Gdiplus::Font*>   mFonts;
    Tavro::Array<Gdiplus::Image*>  mImages;
    Tavro::Array<ImageAnimation>   mAnimations;
    Tavro::ImageDecoder*           mDecoder;      // made at the first image
    Tavro::_dword                  mHeldElapsed;  // ms of updates while images were being made
    int                            mRenderFunction;  // registry reference, 0 when none
    bool                           mRenderFailed;    // the render function failed once and was dropped
    HBITMAP                        mLastFrame;       // the last frame the render function drew whole
    bool                           mGdiplusStarted;
    bool                           mTextCutLogged;   // a text was cut once and logged
};
