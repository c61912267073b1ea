// Files held between their check and their use: nobody can write, replace,
// rename or delete them meanwhile, and a refused file is not held.
#include <gtest/gtest.h>

#include <string>

#include "Platform/CodeSignature.h"
#include "Platform/HeldFile.h"
#include "Platform/SignerList.h"
#include "Platform/ScratchFolder.h"
#include "Platform/SystemTestSupport.h"

using namespace Tavro;
using namespace TavroTest;

namespace
{

std::wstring Fixture(const wchar_t* name)
{
    return SystemTest::ProgramFolder() + L"\\signing\\" + name;
}

std::wstring FixtureThumbprint()
{
    std::string text = ReadBytes(Fixture(L"thumbprint.txt"));
    text = text.substr(0, text.find_first_of("\r\n"));
    return std::wstring(text.begin(), text.end());
}

// Every way another program could put other bytes at the path; the number of
// them that succeeded.
int ChangesThatSucceed(const std::wstring& path, const std::wstring& other)
{
    int changed = 0;
    HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    if (writer != INVALID_HANDLE_VALUE)
    {
        changed++;
        CloseHandle(writer);
    }
    changed += MoveFileExW(other.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) ? 1 : 0;
    changed += CopyFileW(other.c_str(), path.c_str(), FALSE) ? 1 : 0;
    changed += DeleteFileW(path.c_str()) ? 1 : 0;
    changed += MoveFileExW(path.c_str(), (path + L".moved").c_str(), 0) ? 1 : 0;
    return changed;
}

class HeldFileTest : public ScratchTest
{
};

} // namespace

TEST_F(HeldFileTest, AHeldFileCannotBeChangedUntilReleasedButStaysReadable)
{
    std::wstring path = At(L"program.exe");
    std::wstring other = At(L"other.exe");
    WriteBytes(path, "checked");
    WriteBytes(other, "planted");

    HeldFile held;
    ASSERT_TRUE(held.Hold(StringPtr(path.c_str())));
    EXPECT_TRUE(held.IsHeld());
    EXPECT_EQ(ChangesThatSucceed(path, other), 0);
    EXPECT_EQ(ReadBytes(path), "checked");    // readers (the system loader too) still open it

    held.Release();
    EXPECT_FALSE(held.IsHeld());
    EXPECT_TRUE(MoveFileExW(other.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(ReadBytes(path), "planted");
}

TEST_F(HeldFileTest, OnlyASignedFileOfAnAcceptedSignerIsHeld)
{
    std::wstring thumbprint = FixtureThumbprint();
    ASSERT_EQ(thumbprint.size(), 64u);
    SignerList list;
    ASSERT_TRUE(list.Parse(StringPtr((L"publisher|" + thumbprint + L"|Tavro Test Signer").c_str())));
    AcceptedSigners accepted = {&list, _SIGNS_PUBLISHER_CODE};
    std::wstring other = At(L"other.exe");
    struct Case
    {
        const wchar_t* file;
        bool           held;
    };
    for (const Case& c : {Case{L"signed.exe", true}, Case{L"otherkey.exe", false}, Case{L"unsigned.exe", false},
                          Case{L"tampered.exe", false}})
    {
        std::wstring path = At(c.file);
        ASSERT_TRUE(CopyFileW(Fixture(c.file).c_str(), path.c_str(), FALSE)) << c.file;
        WriteBytes(other, "planted");
        HeldFile file;
        EXPECT_EQ(file.HoldSigned(StringPtr(path.c_str()), accepted), c.held) << c.file;
        EXPECT_EQ(file.IsHeld(), c.held) << c.file;
        // Held after the check: nothing can take the checked file's place.
        EXPECT_EQ(ChangesThatSucceed(path, other) == 0, c.held) << c.file;
        file.Release();
        DeleteFileW(path.c_str());
        DeleteFileW((path + L".moved").c_str());
        DeleteFileW(other.c_str());
    }
}

TEST_F(HeldFileTest, AMissingFileIsNotHeld)
{
    HeldFile held;
    EXPECT_FALSE(held.Hold(StringPtr(At(L"missing.exe").c_str())));
    EXPECT_FALSE(held.IsHeld());
}

// The identity check after a load: the file the system names must be the held
// one, not another file at another path or a copy of the same bytes.
TEST_F(HeldFileTest, OnlyTheHeldFileItselfIsTheSameFile)
{
    std::wstring path = At(L"held.dll");
    std::wstring copy = At(L"copy.dll");
    std::wstring linked = At(L"linked.dll");
    WriteBytes(path, "checked");
    WriteBytes(copy, "checked");
    ASSERT_TRUE(CreateHardLinkW(linked.c_str(), path.c_str(), nullptr));
    HeldFile held;
    ASSERT_TRUE(held.Hold(StringPtr(path.c_str())));
    struct Case
    {
        std::wstring path;
        bool         same;
    };
    const Case cases[] = {
        {path, true},
        {At(L".\\held.dll"), true},
        {linked, true},          // another name of the same file
        {copy, false},           // the same bytes in another file
        {At(L"missing.dll"), false},
        {L"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(held.IsSameFile(StringPtr(c.path.c_str())), c.same) << std::string(c.path.begin(), c.path.end());
    held.Release();
    EXPECT_FALSE(held.IsSameFile(StringPtr(path.c_str())));
    DeleteFileW(linked.c_str());
}
