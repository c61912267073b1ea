// The default loading screen: the library's embedded script and images drawn
// for the progress of the moment, over a view that the test sets.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>

#include "Common/MemBuffer.h"
#include "Common/OwnFiles.h"
#include "LoadingScreen/Screens/GdiScript.h"
#include "LoadingScreen/Screens/RendererGdi.h"
#include "LoadingScreen/Screens/ScreenResources.h"
#include "LoadingScreen/Screens/StandInView.h"
#include "LoadingScreen/ScreenPixels.h"
#include "Script/LuaScriptManager.h"
#include "Support/LogCapture.h"
#include "Support/Waiting.h"

using namespace Tavro;
using namespace ScreenTest;

namespace
{

const int _WIDTH = 640;
const int _HEIGHT = 400;

bool IsBarColour(DWORD color)
{
    int red = (color >> 16) & 0xFF, green = (color >> 8) & 0xFF, blue = color & 0xFF;
    return red > 180 && green > 100 && blue < 140 && red > blue + 80;
}

// The pixels of the lower bar's colour along one row.
int BarLength(const Pixels& pixels, int row)
{
    int count = 0;
    for (int x = 0; x < pixels.mWidth; x++)
        count += IsBarColour(pixels.At(x, row)) ? 1 : 0;
    return count;
}

// The GDI screen running the library's own script, as a loader runs it.
class DefaultScreen : public ::testing::Test
{
protected:
    DefaultScreen()
    {
        mManager = StartGdiScript(&mView, &mRenderer);
        MemBuffer script;
        mScriptFound = LoadResourceOrFile(script, OwnFile::Name(OwnFile::_GDI_SCRIPT));
        if (mScriptFound)
            mManager->RunBuffer(script, _RESULT_DISCARD);
    }

    ~DefaultScreen() override { StopGdiScript(mManager, mRenderer); }

    Pixels DrawAt(float progress)
    {
        mView.mProgress = progress;
        // The frame waits for the script's pictures, made on a worker.
        EXPECT_TRUE(WaitUntil([&] { return !mRenderer->IsDecodingImages(); }));
        mRenderer->Render();
        return ReadPixels(mWindow);
    }

    LogCapture mLog;
    HWND mWindow = SharedHost(_WIDTH, _HEIGHT);
    StandInView mView{mWindow};
    LuaScriptManager* mManager = nullptr;
    Tavro3DRenderer_GDI* mRenderer = nullptr;
    bool mScriptFound = false;
};

TEST_F(DefaultScreen, TheEmbeddedScriptDrawsTheBackgroundBarsAndCaptions)
{
    ASSERT_TRUE(mScriptFound);
    Pixels pixels = DrawAt(0.3f);
    // The background picture lies centred over the script's grey.
    EXPECT_NE(pixels.At(_WIDTH / 2, _HEIGHT / 3), 0x404040u);
    int blue = pixels.At(_WIDTH / 2, _HEIGHT / 3) & 0xFF;
    int red = (pixels.At(_WIDTH / 2, _HEIGHT / 3) >> 16) & 0xFF;
    EXPECT_GT(blue, red + 40);
    // White caption pixels.
    EXPECT_GT(pixels.Count(0xFFFFFF), 40);
    EXPECT_FALSE(mLog.ErrorContains(L"loading-gdi.lua"));
}

TEST_F(DefaultScreen, TheLowerBarFollowsTheProgress)
{
    int row = _HEIGHT - 70 + 7;
    int least = BarLength(DrawAt(0.0f), row);
    int quarter = BarLength(DrawAt(0.25f), row);
    int half = BarLength(DrawAt(0.5f), row);
    int full = BarLength(DrawAt(1.0f), row);
    // At least 0.01 shows: the ends and a sliver.
    EXPECT_GT(least, 0);
    EXPECT_LT(least, 30);
    EXPECT_NEAR(half - least, (full - least) / 2, 8);
    EXPECT_NEAR(quarter - least, (full - least) / 4, 8);
    EXPECT_GT(full, 480);
    if (getenv("TAVRO_SCREENSHOT") != nullptr)
        SaveBmp(DrawAt(0.437f), getenv("TAVRO_SCREENSHOT"));
}

// The white caption pixels in the rows above the lower bar.
int CaptionPixels(const Pixels& pixels)
{
    int count = 0;
    for (int y = _HEIGHT - 70 - 30; y < _HEIGHT - 70; y++)
        for (int x = 0; x < pixels.mWidth; x++)
            count += pixels.At(x, y) == 0xFFFFFF ? 1 : 0;
    return count;
}

// While something fails, the lower caption says what in place of the stage.
TEST_F(DefaultScreen, TheLowerCaptionSaysWhatFails)
{
    int stage = CaptionPixels(DrawAt(0.05f));
    mView.mFailure.Assign(L"The engine package cannot be fetched (HTTP 404)");
    int failure = CaptionPixels(DrawAt(0.05f));
    EXPECT_GT(failure, stage + 40);
    mView.mFailure.Assign(L"");
    EXPECT_EQ(CaptionPixels(DrawAt(0.05f)), stage);
    EXPECT_FALSE(mLog.ErrorContains(L"loading-gdi.lua"));
}

} // namespace
