// The launcher program as a whole, for what a run leaves behind: a start
// sweeps the temporary files that saves of a killed run left, and the
// script's finalisers that run while the script host closes at the end
// reach no member of the launcher.
#include "FileAge.h"
#include "Launcher/LauncherRun.h"

using namespace ProgramRun;

namespace
{

bool Exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

} // namespace

TEST_F(ProgramTest, AStartSweepsStaleTemporariesAndFinalisersAtTheEndReachNoMember)
{
    McConfigFile config("mclog");
    std::wstring data = TavroFolder() + L"\\tavromends";
    CreateDirectoryW(TavroFolder().c_str(), nullptr);
    CreateDirectoryW(data.c_str(), nullptr);
    // A copy job killed an hour ago, and a save that may still run.
    const std::wstring stale = data + L"\\tav1A2B.tmp";
    const std::wstring young = data + L"\\tav3C.tmp";
    ASSERT_TRUE(WriteUtf8(stale, "partial copy"));
    ASSERT_TRUE(WriteUtf8(young, "partial save"));
    ASSERT_TRUE(TavroTest::AgeFile(stale, 3600));

    // The finaliser runs when the script host closes its state at the end.
    std::string script = "_launcher.appName = 'tavromends'\n"
                         "keep = newproxy(true)\n"
                         "getmetatable(keep).__gc = function()\n"
                         "    local made = _launcher:newFrameWin(1, 'late', 0, 0, 200, 100, 0)\n"
                         "    _launcher:addWebWindow(0, 0, 100, 80, 'http://127.0.0.1:9/late', 2, true, 1)\n"
                         "    _info('[MC] Late finaliser: ' .. tostring(made))\n"
                         "end\n"
                         "_launcher:abort()\n";
    LauncherRun run;
    ASSERT_TRUE(run.Start("mends", script));
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(run.mProcess.hProcess, _WAIT_MS));

    EXPECT_EQ(1, run.Count(L"[MC] Stale temporary files deleted : 1"));
    EXPECT_FALSE(Exists(stale));
    EXPECT_TRUE(Exists(young));
    EXPECT_EQ(1, run.Count(L"[MC] Late finaliser: nil"));
    EXPECT_EQ(0, run.CountContaining(L"[MC] Add page at: "));

    DeleteFileW(young.c_str());
}
