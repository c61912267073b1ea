// Mapped views of files: reads within the view, at its edges and beyond it,
// files that cannot be mapped, and bytes a file gains after it was mapped.
#include <gtest/gtest.h>

#include <string>

#include "Platform/File.h"
#include "Platform/FileView.h"
#include "Platform/ScratchFolder.h"

using namespace Tavro;
using namespace TavroTest;

namespace
{

class FileViewTest : public ScratchTest
{
};

// One read case: bytes asked, position in the view, and whether the read is allowed.
struct ViewRead
{
    _dword mSize;
    _qword mPosition;
    bool   mAllowed;
};

} // namespace

TEST_F(FileViewTest, ReadsWithinTheViewOnly)
{
    std::string bytes = PatternBytes(10000);
    WriteBytes(At(L"v.bin"), bytes);
    File file;
    ASSERT_TRUE(file.OpenRead(At(L"v.bin").c_str()));
    FileView view;
    ASSERT_TRUE(view.Map(file));
    EXPECT_EQ(view.GetSize(), 10000u);

    // A read is allowed only when position plus size stays within 10000: 10 at 9990 ends at 10000
    // and passes, 11 ends at 10001 and fails; 0 at 10000 passes, 0 at 10001 fails. 16 at
    // 0xFFFFFFFFFFFFFFF8 wraps past 2^64 to 8 and must still fail.
    const ViewRead reads[] = {
        {100, 0, true},        {4096, 4000, true},        {10, 9990, true},       {0, 10000, true},
        {11, 9990, false},     {1, 10000, false},         {0, 10001, false},      {0xFFFFFFFF, 1, false},
        {16, 0xFFFFFFFFFFFFFFF8ull, false},
    };
    std::string out(5000, '\0');
    for (const ViewRead& read : reads)
    {
        out.assign(5000, '#');
        // Compares at most 5000 bytes, the size of out, since the 0xFFFFFFFF case asks for more.
        _dword size = read.mSize <= 5000 ? read.mSize : 5000;
        bool done = view.Read(&out[0], read.mSize, read.mPosition);
        EXPECT_EQ(done, read.mAllowed) << read.mSize << " at " << read.mPosition;
        // A refused read must leave every byte of out unchanged.
        if (done)
            EXPECT_EQ(out.substr(0, size), bytes.substr((size_t) read.mPosition, size));
        else
            EXPECT_EQ(out, std::string(5000, '#'));
    }
}

TEST_F(FileViewTest, EmptyOrClosedFilesAreNotMapped)
{
    WriteBytes(At(L"empty.bin"), "");
    File file;
    FileView view;
    // A File with no handle cannot be mapped, and neither can an empty file.
    EXPECT_FALSE(view.Map(file));
    ASSERT_TRUE(file.OpenRead(At(L"empty.bin").c_str()));
    EXPECT_FALSE(view.Map(file));
    EXPECT_FALSE(view.IsMapped());
    char byte;
    // With no mapping even a zero-byte read fails.
    EXPECT_FALSE(view.Read(&byte, 0, 0));
}

TEST_F(FileViewTest, BytesAddedLaterLieOutsideTheViewAndTheFileStaysUsable)
{
    WriteBytes(At(L"grow.bin"), std::string(100, 'a'));
    File reader;
    ASSERT_TRUE(reader.OpenRead(At(L"grow.bin").c_str()));
    FileView view;
    ASSERT_TRUE(view.Map(reader));

    File writer;
    ASSERT_TRUE(writer.OpenReadWrite(At(L"grow.bin").c_str()));
    ASSERT_TRUE(writer.SeekFromEnd(0));
    ASSERT_TRUE(writer.Write("bbbb", 4));
    // A change inside the view is seen through it.
    ASSERT_TRUE(writer.Seek(10));
    ASSERT_TRUE(writer.Write("c", 1));

    char out[4];
    // The four bytes appended at 100 lie beyond the mapped 100 and are refused, while the change
    // at 10, inside the view, shows through.
    EXPECT_FALSE(view.Read(out, 4, 100));
    ASSERT_TRUE(view.Read(out, 1, 10));
    EXPECT_EQ(out[0], 'c');
    // The reader's own handle still reads the new bytes.
    ASSERT_TRUE(reader.Seek(100));
    ASSERT_TRUE(reader.Read(out, 4));
    EXPECT_EQ(std::string(out, 4), "bbbb");

    view.Unmap();
    EXPECT_FALSE(view.IsMapped());
    EXPECT_FALSE(view.Read(out, 1, 0));
}
