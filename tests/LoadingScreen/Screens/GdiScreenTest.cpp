// The GDI loading screen: its script class drawn into a real window and read
// back pixel by pixel, animations on injected time, the render function's
// errors, and who owns "_gdi".
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "LoadingScreen/Screens/GdiScript.h"
#include "LoadingScreen/Screens/RendererGdi.h"
#include "LoadingScreen/Screens/StandInView.h"
#include "LoadingScreen/ScreenPixels.h"
#include "Platform/ScratchFolder.h"
#include "Script/LuaScriptManager.h"
#include "Support/LogCapture.h"
#include "Support/Waiting.h"

using namespace Tavro;
using namespace ScreenTest;
using namespace TavroTest;

namespace
{

// The host window's client size in pixels: a full fill counts _WIDTH * _HEIGHT = 24000 pixels of
// one colour.
const int _WIDTH = 200;
const int _HEIGHT = 120;

// Each test gets the shared host window, a StandInView showing that window, and a started manager
// whose "_gdi" is a new renderer over the view. TearDown deletes the renderer before it stops the
// manager.
class GdiScreen : public ScratchTest
{
protected:
    void SetUp() override
    {
        ScratchTest::SetUp();
        mWindow = SharedHost(_WIDTH, _HEIGHT);
        ASSERT_NE(mWindow, nullptr);
        // This is set before StartGdiScript, which hands &mView to the new renderer.
        mView.mWindow = mWindow;
        mManager = StartGdiScript(&mView, &mRenderer);
    }

    void TearDown() override
    {
        StopGdiScript(mManager, mRenderer);
        ScratchTest::TearDown();
    }

    std::wstring Run(const wchar_t* script)
    {
        // The chunk runs under the name "test", and its result comes back as text. That is why the
        // tests compare numbers as strings, often through tostring.
        Variable result = mManager->RunText(StringPtr(script), StringPtr(L"test"), _RESULT_VARIABLE);
        return result.GetString().Get();
    }

    Pixels Draw()
    {
        // The frame waits for the images being made.
        EXPECT_TRUE(WaitUntil([&] { return !mRenderer->IsDecodingImages(); }));
        // A failed wait is only an EXPECT failure, so the frame is still rendered and read.
        mRenderer->Render();
        return ReadPixels(mWindow);
    }

    LogCapture mLog;
    HWND mWindow = nullptr;
    // Its window is set in SetUp, once the host window exists.
    StandInView mView{nullptr};
    LuaScriptManager* mManager = nullptr;
    Tavro3DRenderer_GDI* mRenderer = nullptr;
};

TEST_F(GdiScreen, TheBackgroundColourFillsTheWindow)
{
    Pixels black = Draw();
    EXPECT_EQ(black.Count(0x000000), _WIDTH * _HEIGHT);
    // Colours are written as 0xAARRGGBB, but pixels are read back as 0xRRGGBB. Read as a number,
    // 0xFF102030 is 4278190080 + 0x102030 = 4279246896.
    Run(L"_gdi.bgColor = 0xFF102030");
    Pixels pixels = Draw();
    EXPECT_EQ(pixels.Count(0x102030), _WIDTH * _HEIGHT);
    EXPECT_EQ(Run(L"return tostring(_gdi.bgColor)"), L"4279246896");
}

TEST_F(GdiScreen, FillRectCoversItsRectangleOnly)
{
    // The right and bottom edges are exclusive, so the fill covers x 10..29 and y 20..49, which is
    // 20 * 30 = 600 pixels.
    Run(L"_gdi:onRender(function() _gdi:fillRect(10, 20, 30, 50, 0xFFFF0000) end)");
    Pixels pixels = Draw();
    EXPECT_EQ(pixels.At(10, 20), 0xFF0000u);
    EXPECT_EQ(pixels.At(29, 49), 0xFF0000u);
    EXPECT_EQ(pixels.At(30, 50), 0x000000u);
    EXPECT_EQ(pixels.At(9, 20), 0x000000u);
    EXPECT_EQ(pixels.Count(0xFF0000), 20 * 30);
}

TEST_F(GdiScreen, LinesAndRectanglesAreOnePixelWide)
{
    // Unlike fillRect, drawRect lights both x = 100 and x = 120 on row 50 and leaves the inside at
    // x = 110 empty.
    Run(L"_gdi:onRender(function()\n"
        L"  _gdi:drawLine(0, 5, 50, 5, 0xFF00FF00)\n"
        L"  _gdi:drawRect(100, 40, 120, 60, 0xFF0000FF)\n"
        L"end)");
    Pixels pixels = Draw();
    EXPECT_EQ(pixels.At(25, 5), 0x00FF00u);
    EXPECT_EQ(pixels.At(25, 6), 0x000000u);
    EXPECT_EQ(pixels.At(100, 50), 0x0000FFu);
    EXPECT_EQ(pixels.At(120, 50), 0x0000FFu);
    EXPECT_EQ(pixels.At(110, 50), 0x000000u);
}

TEST_F(GdiScreen, DrawImageTakesTheImagesOwnSizeAndDrawsNothingAtWidthZero)
{
    WriteBytes(L"green.bmp", SolidBmp(8, 6, 0x00FF00));
    // The first image loaded gets the handle 1. A file that cannot be loaded gets 0.
    EXPECT_EQ(Run(L"image = _gdi:loadImage('green.bmp') missing = _gdi:loadImage('none.png')\n"
                  L"return image .. ' ' .. missing"),
              L"1 0");
    // Only the first call draws. A width of 0, a height of 0, the handle 0 and the unknown handle
    // 2 each draw nothing.
    Run(L"_gdi:onRender(function()\n"
        L"  _gdi:drawImage(image, 10, 20)\n"
        L"  _gdi:drawImage(image, 100, 20, 0)\n"
        L"  _gdi:drawImage(image, 100, 60, 8, 0)\n"
        L"  _gdi:drawImage(0, 150, 20) _gdi:drawImage(2, 150, 20)\n"
        L"end)");
    Pixels pixels = Draw();
    RECT box;
    // Box bounds the pixels that differ from black, with right and bottom inclusive: an 8 x 6
    // image at (10, 20) gives 10..17 and 20..25, which is 48 pixels.
    ASSERT_TRUE(pixels.Box(0x000000, box));
    EXPECT_EQ(box.left, 10);
    EXPECT_EQ(box.top, 20);
    EXPECT_EQ(box.right, 17);
    EXPECT_EQ(box.bottom, 25);
    EXPECT_EQ(pixels.Count(0x00FF00), 48);
}

// The screen's images are made on a worker: a frame is drawn only once all
// are in, and the window keeps what it showed until then. An image loaded
// inside the render function is there for that very frame.
TEST_F(GdiScreen, FramesWaitForTheImagesAndOneLoadedInAFrameIsThereAtOnce)
{
    WriteBytes(L"green.bmp", SolidBmp(8, 6, 0x00FF00));
    WriteBytes(L"blue.bmp", SolidBmp(4, 4, 0x0000FF));
    Run(L"image = _gdi:loadImage('green.bmp')\n"
        L"_gdi:onRender(function()\n"
        L"  _gdi:drawImage(image, 10, 20)\n"
        L"  local late = _gdi:loadImage('blue.bmp')\n"
        L"  _gdi:drawImage(late, 100, 20)\n"
        L"  size = _gdi:getImageWidth(late) .. ' ' .. _gdi:getImageHeight(image)\n"
        L"end)");
    // While decoding runs, Render skips the script, so "size" is still nil. The blue image loaded
    // inside the function is drawn in the same frame (16 pixels), and "4 6" is its width with the
    // green image's height.
    if (mRenderer->IsDecodingImages())
    {
        // Nothing is drawn while the image is made.
        mRenderer->Render();
        EXPECT_EQ(Run(L"return tostring(size)"), L"nil");
    }
    Pixels pixels = Draw();
    EXPECT_EQ(pixels.Count(0x00FF00), 48);
    EXPECT_EQ(pixels.Count(0x0000FF), 16);
    EXPECT_EQ(Run(L"return size"), L"4 6");
}

TEST_F(GdiScreen, DrawImageScalesToTheGivenSize)
{
    WriteBytes(L"green.bmp", SolidBmp(8, 6, 0x00FF00));
    // The 8 x 6 image stretched to 32 x 24 at (40, 30) fills 40..71 by 30..53 inclusive.
    Run(L"image = _gdi:loadImage('green.bmp')\n"
        L"_gdi:onRender(function() _gdi:drawImage(image, 40, 30, 32, 24) end)");
    Pixels pixels = Draw();
    RECT box;
    ASSERT_TRUE(pixels.Box(0x000000, box));
    EXPECT_EQ(box.left, 40);
    EXPECT_EQ(box.top, 30);
    EXPECT_EQ(box.right, 71);
    EXPECT_EQ(box.bottom, 53);
    EXPECT_EQ(pixels.At(56, 42), 0x00FF00u);
}

// Where drawText puts its text for each combination of flags.
struct Alignment
{
    // These are the flags given to drawText: a sum of hLeft/hCenter/hRight (0, 1, 2) and
    // vTop/vCenter/vBottom (0, 16, 32).
    unsigned mFlags;
    int mHorizontal;  // 0 near, 1 centre, 2 far
    // This uses the same 0/1/2 coding as mHorizontal.
    int mVertical;
};

class GdiScreenText : public GdiScreen, public ::testing::WithParamInterface<Alignment>
{
};

TEST_P(GdiScreenText, TextLandsWhereItsFlagsSay)
{
    Alignment alignment = GetParam();
    Run(L"font = _gdi:loadFont('Tahoma', 20)");
    std::wstring script = L"_gdi:onRender(function() _gdi:drawText(font, 'WWW', 0, 0, _gdi.w, _gdi.h, " +
                          std::to_wstring(alignment.mFlags) + L", 0xFFFFFFFF) end)";
    Run(script.c_str());
    Pixels pixels = Draw();
    RECT box;
    ASSERT_TRUE(pixels.Box(0x000000, box)) << "no text drawn";
    // The centre of the inclusive box. The tolerances below (6 and 8 pixels) allow for the shapes
    // of the glyphs.
    int centreX = (box.left + box.right) / 2;
    int centreY = (box.top + box.bottom) / 2;
    switch (alignment.mHorizontal)
    {
    case 0:
        EXPECT_LT(box.left, 10);
        break;
    case 1:
        EXPECT_NEAR(centreX, _WIDTH / 2, 6);
        break;
    default:
        // Far means ending within 12 pixels of the right edge and starting past the middle.
        EXPECT_GT(box.right, _WIDTH - 12);
        EXPECT_GT(box.left, _WIDTH / 2);
    }
    switch (alignment.mVertical)
    {
    case 0:
        EXPECT_LT(box.top, 12);
        break;
    case 1:
        EXPECT_NEAR(centreY, _HEIGHT / 2, 8);
        break;
    default:
        EXPECT_GT(box.bottom, _HEIGHT - 16);
        EXPECT_GT(box.top, _HEIGHT / 2);
    }
}

// 17 = 1 + 16 (centre, centre) and 34 = 2 + 32 (far, far). 3 sets both horizontal bits and is
// expected to land far right.
INSTANTIATE_TEST_SUITE_P(Flags, GdiScreenText,
                         ::testing::Values(Alignment{0, 0, 0}, Alignment{17, 1, 1}, Alignment{34, 2, 2},
                                           Alignment{3, 2, 0}, Alignment{1, 1, 0}, Alignment{32, 0, 2}));

TEST_F(GdiScreen, TheConstantsBelongToTheClassTable)
{
    // The constants are read from the class table _GDI, not from the "_gdi" object.
    EXPECT_EQ(Run(L"return string.format('%d %d %d %d %d %d', _GDI.hLeft, _GDI.hCenter, _GDI.hRight, "
                  L"_GDI.vTop, _GDI.vCenter, _GDI.vBottom)"),
              L"0 1 2 0 16 32");
    // A function added to the class table is a method of every object.
    EXPECT_EQ(Run(L"function _GDI.twice(self, x) return x * 2 end return tostring(_gdi:twice(4))"), L"8");
}

TEST_F(GdiScreen, AGifWithoutDelaysAdvancesEveryFiftyMilliseconds)
{
    // Two 8-pixel frames, red then blue, both with delay 0. The test expects each to last 50 ms:
    // 49 ms keeps red, 1 more ms turns blue, and 30 + 20 ms wraps back to red.
    WriteBytes(L"anim.gif", AnimatedGif(8, {0xFF0000, 0x0000FF}, {0, 0}));
    Run(L"gif = _gdi:loadImage('anim.gif')\n"
        L"_gdi:onRender(function() _gdi:drawImage(gif, 0, 0) end)");
    EXPECT_EQ(Draw().At(4, 4), 0xFF0000u);
    mRenderer->Update(49);
    EXPECT_EQ(Draw().At(4, 4), 0xFF0000u);
    mRenderer->Update(1);
    EXPECT_EQ(Draw().At(4, 4), 0x0000FFu);
    mRenderer->Update(30);
    mRenderer->Update(20);
    EXPECT_EQ(Draw().At(4, 4), 0xFF0000u);
}

TEST_F(GdiScreen, AGifFrameWaitsItsOwnDelay)
{
    // GIF delays are in hundredths of a second, so 20 is 200 ms. At 199 ms the frame is still red,
    // and at 200 ms it is blue.
    WriteBytes(L"anim.gif", AnimatedGif(8, {0xFF0000, 0x0000FF}, {20, 0}));
    Run(L"gif = _gdi:loadImage('anim.gif')\n"
        L"_gdi:onRender(function() _gdi:drawImage(gif, 0, 0) end)");
    mRenderer->Update(199);
    EXPECT_EQ(Draw().At(4, 4), 0xFF0000u);
    mRenderer->Update(1);
    EXPECT_EQ(Draw().At(4, 4), 0x0000FFu);
}

TEST_F(GdiScreen, MeasuringOutsideTheRenderFunctionGivesZero)
{
    WriteBytes(L"green.bmp", SolidBmp(8, 6, 0x00FF00));
    // Outside the render function the measures give 0, and fillRect draws nothing: the first frame
    // stays all black.
    Run(L"image = _gdi:loadImage('green.bmp') font = _gdi:loadFont('Tahoma', 14)\n"
        L"outside = string.format('%d %d %d %d', _gdi:getImageWidth(image), _gdi:getImageHeight(image),\n"
        L"  _gdi:getTextHeight(font), _gdi:getTextWidth(font, 'abc'))\n"
        L"_gdi:fillRect(0, 0, 10, 10, 0xFFFFFFFF)\n"
        L"_gdi:onRender(function()\n"
        L"  inside = { _gdi:getImageWidth(image), _gdi:getImageHeight(image), _gdi:getTextHeight(font),\n"
        L"    _gdi:getTextWidth(font, 'abc'), _gdi:getImageWidth(0), _gdi:getImageWidth(2),\n"
        L"    _gdi:getTextHeight(0), _gdi:getTextWidth(9, 'abc') }\n"
        L"end)");
    // Inside the render function the image measures 8 x 6. Unknown image or font handles (0, 2, 9)
    // measure 0. A 14-point font must be between 14 and 24 pixels high, and "abc" between 11 and
    // 39 pixels wide.
    EXPECT_EQ(Run(L"return outside"), L"0 0 0 0");
    Pixels pixels = Draw();
    EXPECT_EQ(pixels.Count(0x000000), _WIDTH * _HEIGHT);
    EXPECT_EQ(Run(L"return string.format('%d %d %d %d %d %d', inside[1], inside[2], inside[5], inside[6], "
                  L"inside[7], inside[8])"),
              L"8 6 0 0 0 0");
    EXPECT_EQ(Run(L"return tostring(inside[3] >= 14 and inside[3] < 24 and inside[4] > 10 and inside[4] < 40)"),
              L"true");
}

TEST_F(GdiScreen, AMissingFontFamilyFallsBackToSansSerif)
{
    // The first font gets the handle 1. Flags 17 centre the text, so something visible must be
    // drawn.
    EXPECT_EQ(Run(L"return tostring(_gdi:loadFont('No Such Family Here', 16))"), L"1");
    Run(L"_gdi:onRender(function() _gdi:drawText(1, 'WWW', 0, 0, 200, 120, 17, 0xFFFFFFFF) end)");
    RECT box;
    EXPECT_TRUE(Draw().Box(0x000000, box));
}

TEST_F(GdiScreen, PropertiesFollowTheLoader)
{
    // w and h come from the window (200 x 120) and progress comes from the view. The remaining
    // values are the view's zero defaults.
    mView.mProgress = 0.25f;
    EXPECT_EQ(Run(L"return string.format('%d %d %.2f %.1f %d %d %d %d', _gdi.w, _gdi.h, _gdi.progress, "
                  L"_gdi.speed, _gdi.resCount, _gdi.finishCount, _gdi.resSize, _gdi.finishSize)"),
              L"200 120 0.25 0.0 0 0 0 0");
}

TEST_F(GdiScreen, TheFailureTextFollowsTheLoader)
{
    EXPECT_EQ(Run(L"return '[' .. _gdi.failure .. ']'"), L"[]");
    mView.mFailure.Assign(L"An engine file did not match its digest");
    EXPECT_EQ(Run(L"return _gdi.failure"), L"An engine file did not match its digest");
    // A _GDI made by the script has no view, so its failure text is empty.
    EXPECT_EQ(Run(L"return '[' .. _GDI().failure .. ']'"), L"[]");
}

TEST_F(GdiScreen, ARendererMadeByAScriptHasNoOwnerAndGoesWithItsProxy)
{
    mView.mProgress = 0.5f;
    // Without a view, the object reads 0 for size and progress. Its bgColor is 0xFF000000, which
    // is 4278190080.
    EXPECT_EQ(Run(L"local other = _GDI()\n"
                  L"return string.format('%d %d %.1f %d %s', other.w, other.h, other.progress, other.bgColor, "
                  L"tostring(other == _gdi))"),
              L"0 0 0.0 4278190080 false");
    EXPECT_EQ(Run(L"local made = _GDI.new() return tostring(made.w) .. ' ' .. tostring(_GDI.hRight)"), L"0 2");
    // After collection on both sides, "_gdi" still reads the view's 0.5.
    mManager->CollectGarbage();
    Run(L"collectgarbage('collect')");
    EXPECT_EQ(Run(L"return string.format('%.1f', _gdi.progress)"), L"0.5");
}

TEST_F(GdiScreen, TheNativeOwnerKeepsGdiThroughAFullCollection)
{
    // Only the reference taken by AddObjectRef in StartGdiScript remains after this.
    Run(L"_gdi.bgColor = 0xFF0000FF\n"
        L"local kept = _gdi\n"
        L"_gdi = nil kept = nil\n"
        L"collectgarbage('collect') collectgarbage('collect')");
    mManager->CollectGarbage();
    // Still alive and still drawing; the fixture deletes it once.
    EXPECT_EQ(Draw().Count(0x0000FF), _WIDTH * _HEIGHT);
}

TEST_F(GdiScreen, AFailingRenderFunctionIsLoggedOnceAndTheLastFrameStays)
{
    // The first frame paints 50 * 50 = 2500 green pixels.
    Run(L"fail = false\n"
        L"_gdi:onRender(function()\n"
        L"  _gdi:fillRect(0, 0, 50, 50, 0xFF00FF00)\n"
        L"  if fail then _gdi:fillRect(0, 0, 200, 120, 0xFFFF0000) error('render broke') end\n"
        L"end)");
    EXPECT_EQ(Draw().Count(0x00FF00), 2500);
    Run(L"fail = true");
    // The failing frames paint red and then raise an error. The window keeps the last good frame,
    // and the error is logged once across three frames.
    for (int i = 0; i < 3; i++)
    {
        Pixels pixels = Draw();
        EXPECT_EQ(pixels.Count(0x00FF00), 2500) << i;
        EXPECT_EQ(pixels.Count(0xFF0000), 0) << i;
    }
    int lines = 0;
    for (const std::wstring& text : mLog.Texts(false))
        lines += text.find(L"render broke") != std::wstring::npos ? 1 : 0;
    EXPECT_EQ(lines, 1);
}

TEST_F(GdiScreen, ARenderFunctionThatReplacesItselfRunsToItsEnd)
{
    // The running function swaps itself out and forces a collection, yet still finishes. Its 10 x
    // 10 red fill shows in the first frame, and the second function's blue fill shows in each
    // later frame.
    Run(L"local function second() _gdi:fillRect(0, 0, 10, 10, 0xFF0000FF) end\n"
        L"_gdi:onRender(function()\n"
        L"  _gdi:onRender(second)\n"
        L"  collectgarbage('collect')\n"
        L"  _gdi:fillRect(0, 0, 10, 10, 0xFFFF0000)\n"
        L"end)");
    EXPECT_EQ(Draw().Count(0xFF0000), 100);
    EXPECT_EQ(Draw().Count(0x0000FF), 100);
    EXPECT_EQ(Draw().Count(0x0000FF), 100);
}

TEST_F(GdiScreen, DeepRecursionInTheRenderFunctionIsOneLoggedError)
{
    // The recursion never ends, so Lua raises "stack overflow". No frame ever completes, so the
    // window stays black.
    Run(L"local function deep(n) return deep(n + 1) + 1 end\n"
        L"_gdi:onRender(function() _gdi:fillRect(0, 0, 10, 10, 0xFFFF0000) deep(1) end)");
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(Draw().Count(0x000000), _WIDTH * _HEIGHT) << i;
    int lines = 0;
    for (const std::wstring& text : mLog.Texts(false))
        lines += text.find(L"stack overflow") != std::wstring::npos ? 1 : 0;
    EXPECT_EQ(lines, 1);
}

TEST_F(GdiScreen, AFailingFirstFrameLeavesTheBackground)
{
    // When the only frame fails, the window shows the background colour without the red rectangle,
    // frame after frame.
    Run(L"_gdi.bgColor = 0xFF203040\n"
        L"_gdi:onRender(function() _gdi:fillRect(0, 0, 50, 50, 0xFFFF0000) error('first frame') end)");
    EXPECT_EQ(Draw().Count(0x203040), _WIDTH * _HEIGHT);
    EXPECT_EQ(Draw().Count(0x203040), _WIDTH * _HEIGHT);
}

} // namespace
