// The names an engine package may give its files, and the header's name
// fields as the loader reads them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Common/MemBuffer.h"
#include "LoadingScreen/Package/PackageEntryName.h"
#include "LoadingScreen/Package/ToaHeader.h"
#include "Support/Utf8Text.h"

using namespace Tavro;
using TavroTest::Narrow;

namespace
{

struct NameCase
{
    const wchar_t* name;
    bool           accepted;
};

} // namespace

TEST(PackageEntryName, OnlyFilesThatNothingButTheEngineActsOnAreAccepted)
{
    const NameCase cases[] = {
        // The engine's own files, and the publishers' data files of every
        // type that nothing but the engine reads.
        {L"game.tob", true},
        {L"world.tod", true},
        {L"engine.dll", true},
        {L"engine.exe", true},  // an executable image must still pass the signature check
        {L"a", true},
        {L"LLLLLLLLLLLLLLLLLLLLLLLLLLLL.to", true},
        {L"console.tob", true},
        {L"com10.tob", true},
        {L"lpt.tob", true},
        {L"game-1234.tob", true},
        {L"data.bin", true},
        {L"engine.ini", true},
        {L"settings.INI", true},
        {L"ui.js", true},
        {L"driver.inf", true},
        {L"data~1.bin", true},   // a short name is looked at when the file is made
        {L"QQGAME~1.DLL", true},
        {L"notes.txt", true},
        {L"~", true},
        {L"config.dat", true},
        {L"loader.swf.bak", true},
        {L"hall.exe.txt", true},
        // Files that the launcher, the library or the hall read, run or load.
        {L"install.inf", false},
        {L"INSTALL.INF", false},
        {L"mc.cfg", false},
        {L"McConfig.ini", false},
        {L"tavro3d.owner", false},
        {L"config.lua", false},
        {L"launcher.lua", false},
        {L"Tavro3D.lod", false},
        {L"tavro3d.tob", false},
        {L"loader.swf", false},
        {L"LOADING.SWF", false},
        {L"loading-gdi.lua", false},
        {L"loading.lua", false},
        {L"QQGameProcMsgHelper.dll", false},
        {L"qqgameprocmsghelper.DLL", false},
        {L"hall.exe", false},
        {L"TavroSetup.exe", false},
        {L"tavronotifier.exe", false},
        {L"tavromclient.tmp", false},
        {L"Tavro3DLauncher.exe", false},
        {L"game-loader-[Trace].log", false},
        {L"x[error].LOG", false},
        // The launcher's program names (see programNames below).
        {L"MyGame.exe", false},
        {L"mygame.EXE", false},
        {L"tavrodemo.exe", false},
        {L"TavroDemo.exe", false},
        {L"demo.exe", false},
        // Names that Windows acts on beside a program or in a folder.
        {L"Tavro3DLauncher.exe.manifest", false},
        {L"tavrosetup.exe.local", false},
        {L"MyGame.exe.config", false},
        {L"game.tob.local", false},
        {L"autorun.inf", false},
        {L"Desktop.ini", false},
        // Types that the shell runs or opens as programs.
        {L"run.bat", false},
        {L"run.BAT", false},
        {L"run.cmd", false},
        {L"run.com", false},
        {L"saver.scr", false},
        {L"old.pif", false},
        {L"start.lnk", false},
        {L"site.url", false},
        {L"x.vbs", false},
        {L"x.vbe", false},
        {L"x.jse", false},
        {L"x.wsf", false},
        {L"x.wsh", false},
        {L"x.wsc", false},
        {L"x.sct", false},
        {L"x.ps1", false},
        {L"x.psm1", false},
        {L"setup.msi", false},
        {L"patch.msp", false},
        {L"keys.reg", false},
        {L"page.hta", false},
        {L"panel.cpl", false},
        {L"x.settingcontent-ms", false},
        {L".settingcontent-ms", false},
        {L"x.library-ms", false},
        {L"x.searchconnector-ms", false},
        {L"x.appref-ms", false},
        {L"x.application", false},
        {L"x.jar", false},
        {L"help.chm", false},
        {L"page.mht", false},
        {L"page.MHTML", false},
        {L"game.tob.bat", false},
        // Device names, with any extension.
        {L"COM1", false},
        {L"COM1.tob", false},
        {L"com9.tar.gz", false},
        {L"con", false},
        {L"CON .tob", false},
        {L"prn.txt", false},
        {L"aux.tob", false},
        {L"nul", false},
        {L"lpt1.dat", false},
        {L"LPT9", false},
        {L"conin$", false},
        {L"CONOUT$.tob", false},
        {L"com\u00B9.tob", false},
        // Names the system would change.
        {L"game.tob.", false},
        {L"game.tob ", false},
        {L"install.inf.", false},
        {L"game\u0001.tob", false},
        {L"game\u007F.tob", false},
        {L"game*.tob", false},
        {L"game?.tob", false},
        {L"a|b", false},
        {L"a<b", false},
        {L"a\"b", false},
        // Names that leave the data folder.
        {L"", false},
        {L"..", false},
        {L" . ", false},
        {L"..\\evil.tob", false},
        {L"sub/evil.tob", false},
        {L"C:evil.tob", false},
        {L"evil.tob:stream", false},
    };
    for (const NameCase& c : cases)
        EXPECT_EQ(IsAcceptedEntryName(c.name, L"MyGame.exe|tavrodemo.exe|demo.exe"), c.accepted) << Narrow(c.name);
    // Without program names only the system's own names count.
    EXPECT_TRUE(IsAcceptedEntryName(L"MyGame.exe", L""));
    EXPECT_TRUE(IsAcceptedEntryName(L"MyGame.exe", L"|"));
    EXPECT_FALSE(IsAcceptedEntryName(L"MyGame.exe", L"|MyGame.exe|"));
    EXPECT_TRUE(IsAcceptedEntryName(L"MyGame.ex", L"MyGame.exe"));
    EXPECT_TRUE(IsAcceptedEntryName(L"yGame.exe", L"MyGame.exe"));
}

// The engine module may have the name under which the data folder keeps it;
// no other entry may, and every other rule holds for the module too.
TEST(PackageEntryName, OnlyTheModuleMayHaveTheDataFoldersModuleName)
{
    struct Case
    {
        const wchar_t* name;
        bool           asModule;
        bool           asEntry;
    };
    const Case cases[] = {
        {L"tavro3d.tob", true, false},
        {L"TAVRO3D.TOB", true, false},
        {L"Tavro3D.tob", true, false},
        {L"game.tob", true, true},
        {L"tavro3d-1234.tob", true, true},
        {L"tavro3d.tob.", false, false},
        {L"tavro3d.tob ", false, false},
        {L"tavro3d.tob:stream", false, false},
        {L"..\\tavro3d.tob", false, false},
        {L"tavro3d.tob.local", false, false},
        {L"tavro3d.lod", false, false},
        {L"install.inf", false, false},
        {L"loader.swf", false, false},
        {L"Tavro3DLauncher.exe", false, false},
        {L"MyGame.exe", false, false},
        {L"run.bat", false, false},
        {L"con.tob", false, false},
        {L"", false, false},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(IsAcceptedModuleName(c.name, L"MyGame.exe"), c.asModule) << Narrow(c.name);
        EXPECT_EQ(IsAcceptedEntryName(c.name, L"MyGame.exe"), c.asEntry) << Narrow(c.name);
    }
}

TEST(PackageEntryName, DeviceNamesAreMatchedBeforeTheFirstDot)
{
    const NameCase cases[] = {
        {L"nul", false},   {L"NUL.tod", false}, {L"nul .tod", false}, {L"com0", false}, {L"lpt0.x", false},
        {L"clock$.tod", false},
        {L"null", true},   {L"world", true},    {L"anul", true},      {L"com", true},   {L"conout", true},
        {L".nul", true},
    };
    for (const NameCase& c : cases)
        EXPECT_EQ(IsAcceptedEntryName(c.name, L""), c.accepted) << Narrow(c.name);
}

TEST(PackageEntryName, TheHeaderTerminatesEveryNameAndTellsWhenOneWasCut)
{
    ToaHeader header;
    std::wcscpy(header.mFiles[0].mName, L"game.tob");
    for (int i = 0; i < 32; i++)
        header.mFiles[3].mName[i] = L'L';
    for (int i = 0; i < 32; i++)
        header.mBlocks[1].mName[i] = L'B';
    // A header whose name runs into the digest bytes, read from its file form.
    _byte bytes[ToaHeader::_SIZE] = {};
    _dword size = header.Write(bytes);
    std::memset(bytes + 140 + 3 * 88 + 64, 0x41, 16);
    MemBuffer buffer;
    buffer.Attach(bytes, size, _true);
    ToaHeader read;
    read.Read(buffer);
    EXPECT_EQ(read.CutEntryNames(), 1u << 3);

    read.TerminateTexts();
    EXPECT_EQ(std::wstring(read.mFiles[3].mName), std::wstring(31, L'L'));
    EXPECT_EQ(std::wstring(read.mFiles[0].mName), L"game.tob");
    EXPECT_EQ(std::wstring(read.mBlocks[1].mName), std::wstring(31, L'B'));
    EXPECT_EQ(read.CutEntryNames(), 0u);

    // 31 characters and a terminator are a whole name.
    ToaHeader whole;
    for (int i = 0; i < 31; i++)
        whole.mFiles[7].mName[i] = L'W';
    EXPECT_EQ(whole.CutEntryNames(), 0u);
}
