// The files an engine package may write, with the whole launcher under Wine:
// the launcher names its program files to the library, whose rule refuses
// them beside the system's own files; the publisher's data files of any type
// come with the engine. Read as ProgramTest.cpp reads the launcher.
#include "Launcher/GameRoad.h"

using namespace ProgramRun;

// The game page names two packages: the first writes the installed launcher
// ("<appName>.exe", which the launcher copied itself to) and the loading
// screen's movie beside a signed engine,
// and is refused whole; the second carries the engine with a settings file
// and a script of the publisher's, and the engine runs.
TEST_F(ProgramTest, APackageMayWriteDataFilesButNotTheLaunchersOwn)
{
    std::wstring engine = EngineFile(L"engine-signed.tob");
    SourcesFolder sources(L"tavro-entries-sources");
    const std::string planted = "planted by a package";
    const std::string settings = "[engine]\r\nquality=high\r\n";
    const std::string script = "var ui = {};\n";
    ASSERT_TRUE(WriteUtf8(sources.File(L"planted.bin"), planted));
    ASSERT_TRUE(WriteUtf8(sources.File(L"engine.ini"), settings));
    ASSERT_TRUE(WriteUtf8(sources.File(L"ui.js"), script));
    std::string hostileBytes =
        sources.Pack(L"hostile.toa", L"--version 1" + Entry(L"game.tob", engine) +
                                         Entry(L"tavroentries.exe", sources.File(L"planted.bin")) +
                                         Entry(L"loader.swf", sources.File(L"planted.bin")));
    std::string publisherBytes =
        sources.Pack(L"publisher.toa", L"--version 1" + Entry(L"game.tob", engine) +
                                           Entry(L"engine.ini", sources.File(L"engine.ini")) +
                                           Entry(L"ui.js", sources.File(L"ui.js")));
    ASSERT_GT(hostileBytes.size(), 1116u);
    ASSERT_GT(publisherBytes.size(), 1116u);

    // A data folder of its own; the launcher installs itself there as
    // "tavroentries.exe".
    GameRoad road("entries", "tavroentries");
    std::wstring dataFolder = road.DataFolder();
    ASSERT_NO_FATAL_FAILURE(road.mPortal.Start(
        [](const std::string& base) {
            return "<param name=size value=10>"
                   "<param name=param value=toaurl=" + base + "/hostile.toa|" + base + "/publisher.toa>";
        },
        {{"/hostile.toa", hostileBytes}, {"/publisher.toa", publisherBytes}}));

    ASSERT_TRUE(road.Start());
    ASSERT_NO_FATAL_FAILURE(road.ExpectEngine());

    std::string bytes;
    std::wstring trace;
    if (ReadShared(dataFolder + L"\\Tavro3DLauncherBare-loader-[Trace].log", bytes))
        trace.assign((const wchar_t*) bytes.data(), bytes.size() / 2);
    EXPECT_NE(std::wstring::npos, trace.find(L"[Loader] The TOB entry in header is not accepted: tavroentries.exe"))
        << Narrow(trace);
    std::string installed = ReadBytes(dataFolder + L"\\tavroentries.exe");
    EXPECT_TRUE(installed == ReadBytes(ProgramFolder() + L"\\Tavro3DLauncherBare.exe"))
        << installed.substr(0, 40);
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW((dataFolder + L"\\loader.swf").c_str()));
    EXPECT_EQ(settings, ReadBytes(dataFolder + L"\\engine.ini"));
    EXPECT_EQ(script, ReadBytes(dataFolder + L"\\ui.js"));
    EXPECT_TRUE(road.mRun.Exit());
    road.ClearDataFolder();
}
