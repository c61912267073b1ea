// The road of a whole-launcher test into the game: the launcher's switches
// in "mc.cfg", a data folder of its own (emptied first, so that nothing of an
// earlier run is used), the portal, the launch script and the run; then the
// launcher window, its game window and the engine's colour there. Each step
// is the test's to take, in its order; the portal stops after the run and
// "mc.cfg" comes back last.
#pragma once

#include "Launcher/LauncherRun.h"

namespace ProgramRun
{

class GameRoad
{
public:
    // The run's folder is named after run ("tavro-program-<run>"), the data
    // folder after the game's appName.
    GameRoad(const char* run, const std::string& appName, const char* switches = "mclog")
        : mConfig(switches), mRunName(run), mAppName(appName)
    {
        ClearDataFolder();
    }

    std::wstring DataFolder() const { return TavroFolder() + L"\\" + Wide(mAppName); }
    void ClearDataFolder() const { Tavro::RemoveDirectoryTree(Tavro::StringPtr(DataFolder().c_str())); }

    // The launcher with the script; without one, with the game start script
    // of the data folder's name and the portal's entry page.
    bool Start(const std::string& script = std::string())
    {
        return mRun.Start(mRunName, script.empty() ? GameStartScript(mAppName, mPortal.Url("/portal")) : script, L"",
                          mProgramFolder);
    }

    // The launcher window, then its game window.
    void WaitForGame()
    {
        mLauncher = mRun.WaitForTopWindow(_LAUNCHER_CLASS);
        ASSERT_NE(nullptr, mLauncher);
        mGame = mRun.WaitForChildWindow(mLauncher, _GAME_CLASS);
        ASSERT_NE(nullptr, mGame);
    }

    // The game window, then the engine's colour in it.
    void ExpectEngine()
    {
        ASSERT_NO_FATAL_FAILURE(WaitForGame());
        EXPECT_EQ(_ENGINE_COLOUR, WaitForEngineColour(mGame));
    }

    McConfigFile mConfig;
    std::wstring mProgramFolder;   // the launcher from another folder than the build's
    GamePortal mPortal;
    LauncherRun mRun;
    HWND mLauncher = nullptr;
    HWND mGame = nullptr;

private:
    const char* mRunName;
    std::string mAppName;
};

} // namespace ProgramRun
