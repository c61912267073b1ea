// A file written in pieces: nothing appears under its name before Commit,
// and whatever ends the saver short of it leaves the old file and no
// temporary file.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Platform/FileSaver.h"
#include "Platform/ScratchFolder.h"

using namespace Tavro;
using namespace TavroTest;

namespace
{

// Fixture that supplies a scratch folder with At, Entries and FolderEntries.
class FileSaverTest : public ScratchTest
{
};

TEST_F(FileSaverTest, PiecesAppearUnderTheNameOnlyWhenCommitted)
{
    const std::string bytes = PatternBytes(300000);
    CreateDirectoryW(At(L"sub").c_str(), nullptr);
    WriteBytes(At(L"sub\\data.bin"), "old");
    // The old file is read-only and hidden. Commit must replace it anyway, keeping hidden and
    // dropping read-only.
    SetFileAttributesW(At(L"sub\\data.bin").c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
    {
        FileSaver saver;
        ASSERT_TRUE(saver.Begin(At(L"sub\\data.bin").c_str(), (_dword) bytes.size()));
        std::wstring temporary = saver.GetTemporaryPath().Get();
        // The temporary file sits beside the target, in the same folder, and its name starts with
        // "tav".
        EXPECT_EQ(temporary.compare(0, At(L"sub\\tav").size(), At(L"sub\\tav")), 0);
        // 300000 bytes go in 70000-byte pieces, four full ones and a last one of 20000. The old
        // contents must stay visible after each piece.
        for (size_t at = 0; at < bytes.size(); at += 70000)
        {
            ASSERT_TRUE(saver.Write(bytes.data() + at, (_dword) std::min<size_t>(70000, bytes.size() - at)));
            EXPECT_EQ(ReadBytes(At(L"sub\\data.bin")), "old");
        }
        ASSERT_TRUE(saver.Commit());
        // Commit moves the temporary file into place, so nothing is left at its path.
        EXPECT_FALSE(PathExists(temporary));
    }
    EXPECT_TRUE(ReadBytes(At(L"sub\\data.bin")) == bytes);
    // The old file's attributes stay, its read-only flag aside.
    DWORD attributes = GetFileAttributesW(At(L"sub\\data.bin").c_str());
    EXPECT_NE(attributes & FILE_ATTRIBUTE_HIDDEN, 0u);
    EXPECT_EQ(attributes & FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_EQ(FolderEntries(At(L"sub")), std::vector<std::wstring>{L"data.bin"});
}

TEST_F(FileSaverTest, ASaverEndedShortOfCommitLeavesTheOldFileAndNoTemporaryFile)
{
    // Three ways to end without committing: Abandon, leaving scope, or a new Begin on another
    // name.
    enum End { _ABANDONED, _DESTROYED, _BEGUN_AGAIN };
    for (End end : {_ABANDONED, _DESTROYED, _BEGUN_AGAIN})
    {
        SCOPED_TRACE((int) end);
        WriteBytes(At(L"data.bin"), "old");
        {
            FileSaver saver;
            ASSERT_TRUE(saver.Begin(At(L"data.bin").c_str(), 10));
            ASSERT_TRUE(saver.Write("new bytes!", 10));
            if (end == _ABANDONED)
            {
                saver.Abandon();
                // After Abandon there is nothing left to commit.
                EXPECT_FALSE(saver.Commit());
            }
            if (end == _BEGUN_AGAIN)
            {
                // Only the second file is committed.
                ASSERT_TRUE(saver.Begin(At(L"other.bin").c_str(), 3));
                ASSERT_TRUE(saver.Write("abc", 3));
                ASSERT_TRUE(saver.Commit());
            }
        }
        EXPECT_EQ(ReadBytes(At(L"data.bin")), "old");
        std::vector<std::wstring> expected = {L"data.bin"};
        if (end == _BEGUN_AGAIN)
            expected.push_back(L"other.bin");
        EXPECT_EQ(Entries(), expected);
        // Removes other.bin so the next round starts with data.bin alone.
        DeleteFileW(At(L"other.bin").c_str());
    }
}

TEST_F(FileSaverTest, AFolderInThePlaceOfTheFileIsRefusedWithNothingLeft)
{
    ASSERT_TRUE(CreateDirectoryW(At(L"taken").c_str(), nullptr));
    FileSaver saver;
    // A folder at the target name makes Begin fail, after which Write and Commit fail too and the
    // folder stays as it was.
    EXPECT_FALSE(saver.Begin(At(L"taken").c_str(), 5));
    EXPECT_FALSE(saver.Write("bytes", 5));
    EXPECT_FALSE(saver.Commit());
    EXPECT_TRUE(IsDirectory(At(L"taken")));
    EXPECT_EQ(Entries(), std::vector<std::wstring>{L"taken"});
}

} // namespace
