// Skin drawing: pictures decoded from memory, and their reuse while the
// launch script loads the same bytes for many windows.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>
#include <shlwapi.h>

#include <vector>

#include "Launcher/Window/SkinDrawing.h"
#include "Launcher/TestImages.h"

using namespace Tavro;

namespace
{

// The colour (0xRRGGBB) at (x, y) of the image drawn unscaled.
DWORD ColourAt(Gdiplus::Image* image, int x, int y)
{
    TestSurface surface(40, 20);
    {
        Gdiplus::Graphics graphics(surface.mDc);
        graphics.DrawImage(image, 0, 0, (INT) image->GetWidth(), (INT) image->GetHeight());
    }
    return surface.Rgb(x, y);
}

class SkinDrawingTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(mGdiplus.mOk); }
    void TearDown() override { SkinDrawing::EndImageReuse(); }

    TestGdiplus mGdiplus;
};

} // namespace

TEST_F(SkinDrawingTest, ReusedBytesGiveIndependentCopiesThatOutliveTheReuse)
{
    MemBuffer redBlue, red, junk;
    ASSERT_TRUE(MakePng(redBlue, 40, 20, {{0, 0xFFFF0000}, {20, 0xFF0000FF}}));
    ASSERT_TRUE(MakePng(red, 40, 20, 0xFFFF0000));
    const char text[] = "not an image at all";
    junk.Attach((void*) text, sizeof(text), true);

    SkinDrawing::BeginImageReuse();
    Gdiplus::Image* first  = SkinDrawing::LoadImageFromMemory(redBlue);
    Gdiplus::Image* second = SkinDrawing::LoadImageFromMemory(redBlue);
    Gdiplus::Image* other  = SkinDrawing::LoadImageFromMemory(red);
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);
    ASSERT_NE(nullptr, other);
    EXPECT_NE(first, second);
    // Bytes that are no image stay none, the second time too.
    EXPECT_EQ(nullptr, SkinDrawing::LoadImageFromMemory(junk));
    EXPECT_EQ(nullptr, SkinDrawing::LoadImageFromMemory(junk));

    // Each holder owns its picture: deleting one leaves the other whole.
    delete first;
    EXPECT_EQ(0xFF0000u, ColourAt(second, 5, 10));
    EXPECT_EQ(0x0000FFu, ColourAt(second, 30, 10));
    EXPECT_EQ(0xFF0000u, ColourAt(other, 30, 10));

    // After the reuse ends the copies stay, and loading decodes as before.
    SkinDrawing::EndImageReuse();
    EXPECT_EQ(0x0000FFu, ColourAt(second, 30, 10));
    Gdiplus::Image* later = SkinDrawing::LoadImageFromMemory(redBlue);
    ASSERT_NE(nullptr, later);
    EXPECT_EQ(0x0000FFu, ColourAt(later, 30, 10));
    delete later;
    delete second;
    delete other;
}

TEST_F(SkinDrawingTest, ReuseBeginsAndEndsAgainAndAgain)
{
    MemBuffer png;
    ASSERT_TRUE(MakePng(png, 40, 20, 0xFF00FF00));
    // Begin and end many times, and load the same bytes many times: every
    // copy draws, and ending frees what the reuse kept.
    for (int round = 0; round < 20; round++)
    {
        SkinDrawing::BeginImageReuse();
        SkinDrawing::BeginImageReuse();     // a second begin changes nothing
        for (int i = 0; i < 50; i++)
        {
            Gdiplus::Image* image = SkinDrawing::LoadImageFromMemory(png);
            ASSERT_NE(nullptr, image);
            if (i == 49)
            {
                EXPECT_EQ(0x00FF00u, ColourAt(image, 10, 10));
            }
            delete image;
        }
        SkinDrawing::EndImageReuse();
    }
    SkinDrawing::EndImageReuse();           // ended twice: nothing
}

namespace
{

// Every pixel (alpha, red, green, blue) of the image drawn unscaled over nothing.
std::vector<DWORD> Pixels(Gdiplus::Image* image, int width, int height)
{
    TestSurface surface(width, height);
    {
        Gdiplus::Graphics graphics(surface.mDc);
        graphics.SetCompositingMode(Gdiplus::CompositingModeSourceCopy);
        graphics.DrawImage(image, 0, 0, width, height);
    }
    std::vector<DWORD> pixels;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            pixels.push_back((DWORD) surface.Alpha(x, y) << 24 | surface.Rgb(x, y));
    return pixels;
}

} // namespace

TEST_F(SkinDrawingTest, APngDecodesToThePicturesThatGdiplusMakes)
{
    // With COM, without it, and while pictures are reused (as the launch
    // script has them).
    for (int way = 0; way < 3; way++)
    {
        SCOPED_TRACE(way);
        bool com = way == 0;
        if (com)
        {
            ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        }
        if (way == 2)
            SkinDrawing::BeginImageReuse();
        MemBuffer png;
        ASSERT_TRUE(MakePng(png, 40, 20,
                            {{0, 0xFFFF0000}, {8, 0x8000FF00}, {16, 0x00000000}, {24, 0xFF0000FF}, {32, 0x40FFFFFF}}));
        Gdiplus::Image* image = SkinDrawing::LoadImageFromMemory(png);
        ASSERT_NE(nullptr, image);
        EXPECT_EQ(40u, image->GetWidth());
        EXPECT_EQ(20u, image->GetHeight());

        IStream* stream = SHCreateMemStream(png.GetData(), png.GetSize());
        ASSERT_NE(nullptr, stream);
        Gdiplus::Image reference(stream);
        stream->Release();
        ASSERT_EQ(Gdiplus::Ok, reference.GetLastStatus());
        EXPECT_EQ(Pixels(&reference, 40, 20), Pixels(image, 40, 20));
        EXPECT_EQ(reference.GetHorizontalResolution(), image->GetHorizontalResolution());
        delete image;

        // Cut short, or with the signature alone, it is no picture.
        MemBuffer cut;
        cut.Attach(png.GetData(), png.GetSize() / 2, true);
        EXPECT_EQ(nullptr, SkinDrawing::LoadImageFromMemory(cut));
        cut.Attach(png.GetData(), 8, true);
        EXPECT_EQ(nullptr, SkinDrawing::LoadImageFromMemory(cut));
        if (com)
            CoUninitialize();
        SkinDrawing::EndImageReuse();
    }
}
