// Names that reach a file of another name: a short (8.3) name opens the file
// whose long name it stands for.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "Platform/FinalName.h"
#include "Platform/ScratchFolder.h"

using namespace Tavro;
using namespace TavroTest;

namespace
{

class FinalNameTest : public ScratchTest
{
};

TEST_F(FinalNameTest, OnlyANameOfAnotherFileReachesIt)
{
    WriteBytes(At(L"QQGameProcMsgHelper.dll"), "hall");
    WriteBytes(At(L"data~1.bin"), "data");
    CreateDirectoryW(At(L"A Long Folder Name").c_str(), nullptr);
    // Nothing there, or the file's own name in any case.
    EXPECT_FALSE(ReachesOtherFile(At(L"missing.bin").c_str()));
    EXPECT_FALSE(ReachesOtherFile(At(L"QQGameProcMsgHelper.dll").c_str()));
    EXPECT_FALSE(ReachesOtherFile(At(L"qqgameprocmsghelper.DLL").c_str()));
    EXPECT_FALSE(ReachesOtherFile(At(L"data~1.bin").c_str()));
    EXPECT_FALSE(ReachesOtherFile(At(L"a long folder name").c_str()));
    EXPECT_FALSE(ReachesOtherFile((mFolder + L"/QQGameProcMsgHelper.dll").c_str()));

    // The short names of the long ones reach them.
    for (const wchar_t* name : {L"QQGameProcMsgHelper.dll", L"A Long Folder Name"})
    {
        std::wstring alias = ShortNameOf(At(name));
        ASSERT_FALSE(alias.empty()) << "no short name";
        EXPECT_NE(alias.find(L'~'), std::wstring::npos);
        EXPECT_TRUE(ReachesOtherFile(At(alias).c_str()));
    }
}

} // namespace
