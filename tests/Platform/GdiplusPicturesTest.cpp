// GDI+'s start and end for a holder, and pictures decoded from a copy of
// bytes in memory.
#include "Platform/GdiplusPictures.h"

#include <gtest/gtest.h>
#include <gdiplus.h>
#include <vector>

using namespace Tavro;

namespace {

typedef std::vector<unsigned char> Bytes;

void PutLittle(Bytes& bytes, size_t at, unsigned value, int size)
{
    for (int i = 0; i < size; i++)
        bytes[at + i] = (unsigned char) (value >> (8 * i));
}

// A 24-bit bitmap file of 2 x 1 pixels: red, then blue.
Bytes TwoPixelBitmap()
{
    Bytes bytes(62, 0);
    bytes[0] = 'B';
    bytes[1] = 'M';
    PutLittle(bytes, 2, 62, 4);     // file size
    PutLittle(bytes, 10, 54, 4);    // pixel offset
    PutLittle(bytes, 14, 40, 4);    // info header size
    PutLittle(bytes, 18, 2, 4);     // width
    PutLittle(bytes, 22, 1, 4);     // height
    PutLittle(bytes, 26, 1, 2);     // planes
    PutLittle(bytes, 28, 24, 2);    // bits a pixel
    PutLittle(bytes, 34, 8, 4);     // pixel bytes (a row padded to 4)
    const unsigned char row[] = {0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00};   // BGR
    std::copy(row, row + sizeof(row), bytes.begin() + 54);
    return bytes;
}

class GdiplusPicturesTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(GdiplusPictures::Start(mToken)); }
    void TearDown() override { GdiplusPictures::Stop(mToken); }

    // The picture of the bytes; the stream goes with the call.
    Gdiplus::Image* Decode(const Bytes& bytes)
    {
        IStream* stream = GdiplusPictures::CopyToStream(bytes.data(), (_dword) bytes.size());
        if (stream == nullptr)
            return nullptr;
        Gdiplus::Image* image = GdiplusPictures::DecodeStream(stream);
        stream->Release();
        return image;
    }

    ULONG_PTR mToken = 0;
};

} // namespace

TEST_F(GdiplusPicturesTest, StartAndStopKeepTheHoldersToken)
{
    EXPECT_NE(mToken, 0u);
    ULONG_PTR second = 0;
    ASSERT_TRUE(GdiplusPictures::Start(second));
    EXPECT_NE(second, 0u);
    GdiplusPictures::Stop(second);
    EXPECT_EQ(second, 0u);
    GdiplusPictures::Stop(second);   // a token of 0: nothing
    EXPECT_EQ(second, 0u);
}

TEST_F(GdiplusPicturesTest, APictureDecodesFromACopyOfTheBytes)
{
    Bytes bytes = TwoPixelBitmap();
    IStream* stream = GdiplusPictures::CopyToStream(bytes.data(), (_dword) bytes.size());
    ASSERT_NE(stream, nullptr);
    // The caller's bytes may go at once: the stream has its own copy.
    std::fill(bytes.begin(), bytes.end(), 0);
    Gdiplus::Image* image = GdiplusPictures::DecodeStream(stream);
    stream->Release();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->GetWidth(), 2u);
    EXPECT_EQ(image->GetHeight(), 1u);
    Gdiplus::Color colour;
    ASSERT_EQ(static_cast<Gdiplus::Bitmap*>(image)->GetPixel(0, 0, &colour), Gdiplus::Ok);
    EXPECT_EQ(colour.GetR(), 0xFF);
    ASSERT_EQ(static_cast<Gdiplus::Bitmap*>(image)->GetPixel(1, 0, &colour), Gdiplus::Ok);
    EXPECT_EQ(colour.GetB(), 0xFF);
    delete image;
}

TEST_F(GdiplusPicturesTest, BytesThatAreNoPictureDecodeToNothing)
{
    Bytes whole = TwoPixelBitmap();
    const Bytes cases[] = {
        Bytes(whole.begin(), whole.begin() + 20),        // cut in the header
        Bytes(64, 0x41),                                   // no picture at all
        Bytes(1, 'B'),
    };
    for (const Bytes& bytes : cases)
        EXPECT_EQ(Decode(bytes), nullptr) << bytes.size() << " bytes";
}
