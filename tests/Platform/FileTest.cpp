/*
 * Exercises the File class, which holds at most one handle: how its open forms treat missing
 * paths, read-only flags and sharing, how reads and writes report counts, how Seek, Tell,
 * SetLength and ReadAll move through a file, and how Attach and Detach pass the handle on. Each
 * test opens real files in the scratch folder and checks the bytes on disk with fixture helpers. A
 * failed open drops any handle held before, and a File with no handle fails every call except a
 * zero-byte read.
 */
#include <gtest/gtest.h>

#include "Common/MemBuffer.h"
#include "Platform/File.h"
#include "Platform/ScratchFolder.h"
#include "Support/LogCapture.h"

using namespace Tavro;
using namespace TavroTest;

namespace
{

class FileTest : public ScratchTest
{
};

} // namespace

TEST_F(FileTest, ClosedFileFailsEverythingButReadingNothing)
{
    File file;
    char byte = 0;
    _dword count = 99;
    // Only reading zero bytes succeeds without a handle; a zero-byte write fails, and in both
    // cases the count is set to 0 though it started at 99.
    EXPECT_TRUE(file.Read(&byte, 0, &count));
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(file.Read(nullptr, 0));
    count = 99;
    EXPECT_FALSE(file.Write(&byte, 0, &count));
    EXPECT_EQ(count, 0u);
    EXPECT_FALSE(file.Write(&byte, 1));
    EXPECT_FALSE(file.Read(&byte, 1));
    EXPECT_FALSE(file.SetLength(0));
    EXPECT_FALSE(file.Seek(0));
    EXPECT_FALSE(file.SeekFromEnd(0));
    EXPECT_EQ(file.GetSize(), 0u);
    EXPECT_EQ(file.Tell(), 0u);
    MemBuffer buffer;
    EXPECT_FALSE(file.ReadAll(buffer));
    EXPECT_EQ(file.GetHandle(), nullptr);
}

TEST_F(FileTest, ShortReadSucceedsOnlyWithCount)
{
    WriteBytes(At(L"ten.bin"), "0123456789");
    File file;
    ASSERT_TRUE(file.OpenRead(At(L"ten.bin").c_str()));
    char buffer[100];
    _dword count = 0;
    // With a count, a read may return fewer bytes than asked: 10 of 100.
    EXPECT_TRUE(file.Read(buffer, 100, &count));
    EXPECT_EQ(count, 10u);
    EXPECT_EQ(std::string(buffer, 10), "0123456789");

    ASSERT_TRUE(file.Seek(0));
    // Without a count every asked byte must arrive, so 100 bytes from a 10-byte file fail while
    // exactly 10 succeed.
    EXPECT_FALSE(file.Read(buffer, 100));
    ASSERT_TRUE(file.Seek(0));
    EXPECT_TRUE(file.Read(buffer, 10));
}

TEST_F(FileTest, CreateMakesMissingFoldersAndTruncatesReadOnlyFile)
{
    File file;
    // Both missing folders are made before the file.
    ASSERT_TRUE(file.Create(At(L"a\\b\\c.txt").c_str()));
    EXPECT_TRUE(IsDirectory(At(L"a")));
    EXPECT_TRUE(IsDirectory(At(L"a\\b")));
    ASSERT_TRUE(file.Write("old contents", 12));
    file.Close();

    MakeReadOnly(At(L"a\\b\\c.txt"));
    // Create on a read-only file clears the flag and cuts the file to zero bytes.
    ASSERT_TRUE(file.Create(At(L"a\\b\\c.txt").c_str()));
    EXPECT_EQ(file.GetSize(), 0u);
    EXPECT_FALSE(IsReadOnly(At(L"a\\b\\c.txt")));
    file.Close();
    EXPECT_EQ(ReadBytes(At(L"a\\b\\c.txt")), "");
}

TEST_F(FileTest, CreateWithRelativePathWorksInCurrentFolder)
{
    File file;
    // A relative path with a forward slash lands under the current folder, mFolder.
    ASSERT_TRUE(file.Create(L"x/y.txt"));
    file.Close();
    EXPECT_TRUE(PathExists(At(L"x\\y.txt")));
    ASSERT_TRUE(file.Create(L"plain.txt"));
    file.Close();
    EXPECT_TRUE(PathExists(At(L"plain.txt")));
}

TEST_F(FileTest, OpenReadWriteClearsReadOnlyAndOpenReadLeavesIt)
{
    WriteBytes(At(L"ro.txt"), "data");
    MakeReadOnly(At(L"ro.txt"));

    File file;
    ASSERT_TRUE(file.OpenRead(At(L"ro.txt").c_str()));
    EXPECT_TRUE(IsReadOnly(At(L"ro.txt")));
    file.Close();

    // Only the writable open clears read-only.
    ASSERT_TRUE(file.OpenReadWrite(At(L"ro.txt").c_str()));
    EXPECT_FALSE(IsReadOnly(At(L"ro.txt")));
    EXPECT_EQ(file.GetSize(), 4u) << "opening for writing keeps the contents";
}

TEST_F(FileTest, OpeningMissingFileFailsAndCreatesNothing)
{
    File file;
    EXPECT_FALSE(file.OpenRead(At(L"missing.txt").c_str()));
    EXPECT_FALSE(file.IsOpen());
    // An open does not make a missing folder, unlike Create.
    EXPECT_FALSE(file.OpenReadWrite(At(L"sub\\missing.txt").c_str()));
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.GetHandle(), nullptr);
    EXPECT_FALSE(PathExists(At(L"sub")));
    EXPECT_FALSE(PathExists(At(L"missing.txt")));
}

TEST_F(FileTest, FailedOpenClosesThePreviousFile)
{
    File file;
    ASSERT_TRUE(file.Create(At(L"first.txt").c_str()));
    // The failed OpenRead must release first.txt rather than keep it while reporting failure.
    EXPECT_FALSE(file.OpenRead(At(L"missing.txt").c_str()));
    EXPECT_FALSE(file.IsOpen());
    // The first file is no longer held: others may write it now.
    File other;
    EXPECT_TRUE(other.OpenReadWrite(At(L"first.txt").c_str()));
}

TEST_F(FileTest, SetLengthKeepsPositionBeyondNewEnd)
{
    File file;
    ASSERT_TRUE(file.Create(At(L"len.bin").c_str()));
    ASSERT_TRUE(file.Write("0123456789", 10));
    EXPECT_EQ(file.Tell(), 10u);
    // Shrinking to 4 leaves the position at 10, past the new end.
    ASSERT_TRUE(file.SetLength(4));
    EXPECT_EQ(file.GetSize(), 4u);
    EXPECT_EQ(file.Tell(), 10u);

    // Growing to 6 fills the two new bytes with zeros, giving "0123\0\0".
    ASSERT_TRUE(file.SetLength(6));
    EXPECT_EQ(file.GetSize(), 6u);
    file.Close();
    EXPECT_EQ(ReadBytes(At(L"len.bin")), std::string("0123\0\0", 6));
}

TEST_F(FileTest, SeekTellAndSeekFromEnd)
{
    WriteBytes(At(L"s.bin"), "abcdefgh");
    File file;
    ASSERT_TRUE(file.OpenRead(At(L"s.bin").c_str()));
    char c = 0;
    ASSERT_TRUE(file.Seek(5));
    EXPECT_EQ(file.Tell(), 5u);
    ASSERT_TRUE(file.Read(&c, 1));
    EXPECT_EQ(c, 'f');
    // -2 from the end of 8 bytes gives 6.
    ASSERT_TRUE(file.SeekFromEnd(-2));
    EXPECT_EQ(file.Tell(), 6u);
    ASSERT_TRUE(file.Read(&c, 1));
    EXPECT_EQ(c, 'g');
    // A target before the start fails and the position stays at 7, just after the 'g' that was
    // read.
    EXPECT_FALSE(file.SeekFromEnd(-100)) << "before the start";
    EXPECT_EQ(file.Tell(), 7u);
}

TEST_F(FileTest, WriteReportsCountAndExtendsFile)
{
    File file;
    ASSERT_TRUE(file.Create(At(L"w.bin").c_str()));
    _dword count = 0;
    EXPECT_TRUE(file.Write("hello", 5, &count));
    EXPECT_EQ(count, 5u);
    // An empty write succeeds on an open file, unlike on a closed one.
    EXPECT_TRUE(file.Write("", 0));
    ASSERT_TRUE(file.Seek(1));
    // Overwrites bytes 1 and 2 in place: "hello" becomes "hELlo" with no growth.
    EXPECT_TRUE(file.Write("EL", 2));
    file.Close();
    EXPECT_EQ(ReadBytes(At(L"w.bin")), "hELlo");
}

TEST_F(FileTest, WriteToFileOpenedForReadingFails)
{
    WriteBytes(At(L"r.bin"), "abc");
    File file;
    ASSERT_TRUE(file.OpenRead(At(L"r.bin").c_str()));
    _dword count = 7;
    // The count is reset to 0 when the write is refused.
    EXPECT_FALSE(file.Write("x", 1, &count));
    EXPECT_EQ(count, 0u);
}

TEST_F(FileTest, ReadAllFillsOwnedBuffer)
{
    struct Case
    {
        const char* mName;
        std::string mContents;
    };
    const Case cases[] = {
        {"empty", ""},
        {"small", "some bytes\r\n"},
        {"large", std::string(200000, 'z') + "end"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mName);
        WriteBytes(At(L"all.bin"), c.mContents);
        File file;
        ASSERT_TRUE(file.OpenRead(At(L"all.bin").c_str()));
        MemBuffer buffer;
        // The buffer already holds 5 bytes; ReadAll must replace them, so its size matches the
        // file exactly, 0 for the empty one and 200003 for the large one.
        buffer.Create(5);
        ASSERT_TRUE(file.ReadAll(buffer));
        ASSERT_EQ(buffer.GetSize(), c.mContents.size());
        EXPECT_EQ(std::string((const char*) buffer.GetData(), buffer.GetSize()), c.mContents);
    }
}

TEST_F(FileTest, ShareModesOfTheOpenForms)
{
    WriteBytes(At(L"shared.bin"), "abc");
    File writer;
    // The writer shares reading but not writing: a second reader opens, a second writer does not.
    ASSERT_TRUE(writer.OpenReadWrite(At(L"shared.bin").c_str()));
    File reader;
    EXPECT_TRUE(reader.OpenRead(At(L"shared.bin").c_str())) << "a writer lets others read";
    File second;
    EXPECT_FALSE(second.OpenReadWrite(At(L"shared.bin").c_str())) << "but not write";
    // Closing the writer leaves only the reader, which lets the second File open for writing.
    writer.Close();

    // A reader lets others write.
    EXPECT_TRUE(second.OpenReadWrite(At(L"shared.bin").c_str()));
}

TEST_F(FileTest, AttachMovesTheHandle)
{
    File source;
    ASSERT_TRUE(source.Create(At(L"moved.bin").c_str()));
    HANDLE handle = source.GetHandle();
    {
        File target;
        // Attach takes the handle from source, which is left without one, so source's Close and
        // Detach find nothing to act on.
        target.Attach(source);
        EXPECT_EQ(target.GetHandle(), handle);
        EXPECT_FALSE(source.IsOpen());
        EXPECT_EQ(source.Detach(), nullptr) << "the caller's customary Detach finds nothing";
        EXPECT_TRUE(target.Write("abc", 3));
        source.Close(); // must not close the moved handle
        EXPECT_TRUE(target.Write("def", 3));
    }
    // The target went out of scope above; the file holds both writes.
    EXPECT_EQ(ReadBytes(At(L"moved.bin")), "abcdef");
}

TEST_F(FileTest, AttachClosesOwnHandleFirst)
{
    File first, second;
    ASSERT_TRUE(first.Create(At(L"one.bin").c_str()));
    ASSERT_TRUE(second.Create(At(L"two.bin").c_str()));
    // Attaching closes first's own handle on one.bin before taking two.bin's.
    first.Attach(second);
    // one.bin is no longer held: it can be opened for writing again.
    File check;
    EXPECT_TRUE(check.OpenReadWrite(At(L"one.bin").c_str()));
    // Attaching a File to itself keeps its handle rather than closing it.
    first.Attach(first);
    EXPECT_TRUE(first.IsOpen()) << "attaching to itself keeps the handle";
}

TEST_F(FileTest, DetachKeepsTheHandleOpen)
{
    File file;
    ASSERT_TRUE(file.Create(At(L"d.bin").c_str()));
    // Detach hands over the open handle; the caller must close it.
    HANDLE handle = file.Detach();
    EXPECT_FALSE(file.IsOpen());
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(handle, "xy", 2, &written, nullptr));
    CloseHandle(handle);
    EXPECT_EQ(ReadBytes(At(L"d.bin")), "xy");
}

TEST_F(FileTest, NullBufferIsReportedAndFails)
{
    File file;
    ASSERT_TRUE(file.Create(At(L"n.bin").c_str()));
    // LogCapture gathers the log while it lives; each refused call must log one assertion naming
    // the condition and File.cpp.
    LogCapture log;
    _dword count = 5;
    EXPECT_FALSE(file.Write(nullptr, 4, &count));
    EXPECT_EQ(count, 0u);
    EXPECT_FALSE(file.Read(nullptr, 4));
    std::vector<std::wstring> errors = log.Texts(true);
    ASSERT_EQ(errors.size(), 2u);
    for (const std::wstring& error : errors)
    {
        EXPECT_NE(error.find(L"Assertion Failed : buffer != _null"), std::wstring::npos) << error;
        EXPECT_NE(error.find(L"File.cpp"), std::wstring::npos) << error;
    }
    // The refused write wrote nothing.
    EXPECT_EQ(file.GetSize(), 0u);
}
