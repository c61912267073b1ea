// Skin drawing: pictures decoded from memory, and their reuse while the
// launch script loads the same bytes for many windows.
#include <gtest/gtest.h>

#include <windows.h>

#include "Launcher/SkinDrawing.h"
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
                EXPECT_EQ(0x00FF00u, ColourAt(image, 10, 10));
            delete image;
        }
        SkinDrawing::EndImageReuse();
    }
    SkinDrawing::EndImageReuse();           // ended twice: nothing
}
