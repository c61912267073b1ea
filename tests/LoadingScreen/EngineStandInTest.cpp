// The engine stand-in's picture, read back from its window: the game's name
// and host from the configuration, a frame counter that advances with each
// render, and a square that moves.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "LoadingScreen/EngineStandIn/EngineStandIn.h"
#include "LoadingScreen/ScreenPixels.h"
#include "Platform/SystemTestSupport.h"
#include "Support/TextPixels.h"

using namespace ScreenTest;

namespace
{

typedef int (*CreateFunction)(HWND, const void*, const wchar_t*, const wchar_t*, int);
typedef void (*WindowFunction)(HWND);

// The client size of the shared host window; the square's expected path and top depend on it.
const int _WIDTH = 480;
const int _HEIGHT = 320;

const TextLook _NAME_LOOK = {ENGINE_STANDIN_FACE, ENGINE_STANDIN_NAME_HEIGHT, FW_BOLD, RGB(0xFF, 0xFF, 0xFF)};
const TextLook _LINE_LOOK = {ENGINE_STANDIN_FACE, ENGINE_STANDIN_LINE_HEIGHT, FW_NORMAL, RGB(0xFF, 0xFF, 0xFF)};

class EngineStandInTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The library is loaded from the test program's folder, and each test looks up its
        // functions again.
        mModule = LoadLibraryW((SystemTest::ProgramFolder() + L"\\EngineStandIn.dll").c_str());
        ASSERT_NE(nullptr, mModule);
        mCreate = (CreateFunction) (void*) GetProcAddress(mModule, "_TobCreate");
        mRender = (WindowFunction) (void*) GetProcAddress(mModule, "_TobRender");
        mDelete = (WindowFunction) (void*) GetProcAddress(mModule, "_TobDelete");
        ASSERT_TRUE(mCreate != nullptr && mRender != nullptr && mDelete != nullptr);
        mWindow = SharedHost(_WIDTH, _HEIGHT);
        ASSERT_NE(nullptr, mWindow);
    }

    void TearDown() override
    {
        if (mModule != nullptr)
            FreeLibrary(mModule);
    }

    // Creates the engine with a header whose data name is dataName.
    void Create(const std::wstring& dataName, const wchar_t* configuration)
    {
        std::vector<unsigned char> header(1132, 0);
        memcpy(&header[72], dataName.c_str(), dataName.size() * sizeof(wchar_t));
        ASSERT_EQ(1, mCreate(mWindow, header.data(), L"http://127.0.0.1:1/game.toa", configuration, 0));
    }

    // The window's pixels after one more render.
    Pixels RenderFrame()
    {
        mRender(mWindow);
        // GdiFlush makes the batched GDI drawing finish before the pixels are read back.
        GdiFlush();
        return ReadPixels(mWindow);
    }

    // Pixels that differ between the window and the text drawn alone, in the
    // rows of the text's line.
    static int Mismatch(const Pixels& window, const TextLook& look, int top, const std::wstring& text)
    {
        // The text is drawn alone on the background colour with the same look, and only its own
        // rows are compared, so the square and the other lines never count as differences.
        int line = 0;
        Pixels expected = RenderText(window.mWidth, window.mHeight, ENGINE_STANDIN_BACKGROUND, look,
                                     ENGINE_STANDIN_MARGIN, top, text, &line);
        return DifferingInRows(window, expected, top, top + line);
    }

    static RECT SquareBox(const Pixels& pixels)
    {
        // The box starts inverted and grows around each pixel of the square's colour; if no such
        // pixel is found it stays inverted.
        RECT box = {pixels.mWidth, pixels.mHeight, -1, -1};
        for (int y = 0; y < pixels.mHeight; y++)
            for (int x = 0; x < pixels.mWidth; x++)
                if (pixels.At(x, y) == AsPixel(ENGINE_STANDIN_SQUARE_COLOUR))
                {
                    box.left = x < box.left ? x : box.left;
                    box.top = y < box.top ? y : box.top;
                    box.right = x + 1 > box.right ? x + 1 : box.right;
                    box.bottom = y + 1 > box.bottom ? y + 1 : box.bottom;
                }
        return box;
    }

    HMODULE mModule = nullptr;
    CreateFunction mCreate = nullptr;
    WindowFunction mRender = nullptr;
    WindowFunction mDelete = nullptr;
    HWND mWindow = nullptr;
};

} // namespace

TEST_F(EngineStandInTest, TheFrameCounterAdvancesAndTheSquareMovesWithEachRender)
{
    // The "game" key overrides the header's data name "world".
    Create(L"world", L"game|Tavro Demo World|host|127.0.0.1:18731");
    Pixels first = RenderFrame();
    Pixels second = RenderFrame();

    EXPECT_EQ(0, Mismatch(first, _LINE_LOOK, ENGINE_STANDIN_FRAME_TOP, L"Frame 1"));
    EXPECT_EQ(0, Mismatch(second, _LINE_LOOK, ENGINE_STANDIN_FRAME_TOP, L"Frame 2"));
    // This check shows that the comparison tells the two counters apart, so the two zeros above
    // are not vacuous.
    EXPECT_GT(Mismatch(second, _LINE_LOOK, ENGINE_STANDIN_FRAME_TOP, L"Frame 1"), 0);

    RECT one = SquareBox(first);
    RECT two = SquareBox(second);
    EXPECT_EQ(ENGINE_STANDIN_SQUARE, one.right - one.left);
    EXPECT_EQ(ENGINE_STANDIN_SQUARE, one.bottom - one.top);
    // At width 480 the square moves from 30 to 36, one step per render.
    EXPECT_EQ(ENGINE_STANDIN_STEP, two.left - one.left);
    // The square's top depends only on the window height, so it stays the same from frame to
    // frame.
    EXPECT_EQ(one.top, two.top);
    mDelete(mWindow);
}

// The name and host lines, from the configuration or their fallbacks; a new
// engine counts its frames from 1 again.
TEST_F(EngineStandInTest, TheNameAndHostComeFromTheConfigurationOrTheirFallbacks)
{
    struct Case
    {
        const wchar_t* configuration;
        const wchar_t* name;
        const wchar_t* host;
    };
    const Case cases[] = {
        {L"game|Tavro Demo World|host|127.0.0.1:18731", L"Tavro Demo World", L"Host: 127.0.0.1:18731"},
        {L"host|10.0.0.2:9000|tickurl|http://t/x&sg=4|tickinterval|10000", L"world", L"Host: 10.0.0.2:9000"},
        {L"server|1|cdnhost|cdn.example:80", L"world", L"Host: cdn.example:80"},
        {L"", L"world", L"Host: none"},
        // A key in a value's place is not a key.
        {L"name|game|x|y", L"world", L"Host: none"},
    };
    for (const Case& test : cases)
    {
        // Each case creates the engine anew, and TobCreate resets the frame counter, so every case
        // expects "Frame 1".
        Create(L"world", test.configuration);
        Pixels pixels = RenderFrame();
        EXPECT_EQ(0, Mismatch(pixels, _NAME_LOOK, ENGINE_STANDIN_NAME_TOP, test.name)) << test.configuration;
        EXPECT_EQ(0, Mismatch(pixels, _LINE_LOOK, ENGINE_STANDIN_HOST_TOP, test.host)) << test.configuration;
        EXPECT_EQ(0, Mismatch(pixels, _LINE_LOOK, ENGINE_STANDIN_FRAME_TOP, L"Frame 1")) << test.configuration;
        mDelete(mWindow);
    }
}
