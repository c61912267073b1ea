// The loader with its screen: its own GDI screen runs the script from the
// current directory (this program embeds none), publishes "_gdi" and is
// released with the loader; one loader at a time draws with the library's
// script manager.
#include <gtest/gtest.h>
#include <windows.h>

#include "LoadingScreen/LoadingScreenHost.h"
#include "LoadingScreen/Screens/RendererGdi.h"
#include "LoadingScreen/ScreenPixels.h"
#include "Platform/ScratchFolder.h"
#include "Script/LuaScriptManager.h"
#include "Support/LogCapture.h"

using namespace Tavro;
using namespace ScreenTest;
using namespace TavroTest;

namespace
{

const int _WIDTH = 200;
const int _HEIGHT = 120;

class LoaderGdiScreen : public ScratchTest
{
protected:
    LogCapture mLog;
};

TEST_F(LoaderGdiScreen, TheLoaderRunsItsScriptAndReleasesTheScreenOnce)
{
    // The script lets go of every reference to "_gdi" before collecting.
    WriteBytes(L"loading-gdi.lua", "\xEF\xBB\xBF_gdi.bgColor = 0xFF00FF00\n"
                                   "_gdi:onRender(function() drawn = (drawn or 0) + 1 end)\n"
                                   "local kept = _gdi _gdi = nil kept = nil\n"
                                   "collectgarbage('collect') collectgarbage('collect')\n");
    HWND window = SharedHost(_WIDTH, _HEIGHT);
    LoadingScreenHost* loader = new LoadingScreenHost(1, window);
    ASSERT_NE(loader->GetRenderer(), nullptr);
    ASSERT_NE(LuaScriptManager::sInstance, nullptr);
    LuaScriptManager::sInstance->CollectGarbage();
    loader->Render();
    loader->Render();
    EXPECT_EQ(ReadPixels(window).Count(0x00FF00), _WIDTH * _HEIGHT);
    Variable drawn = LuaScriptManager::sInstance->RunText(StringPtr(L"return drawn"), StringPtr(L"test"),
                                                          _RESULT_VARIABLE);
    EXPECT_EQ(drawn.GetInt(), 2);
    loader->ReleaseScreen();
    EXPECT_EQ(loader->GetRenderer(), nullptr);
    EXPECT_EQ(LuaScriptManager::sInstance, nullptr);
    // A second release and the destructor's find nothing left to free.
    loader->ReleaseScreen();
    delete loader;
}

TEST_F(LoaderGdiScreen, WithoutLoadingGdiTheScriptLoadingLuaRuns)
{
    WriteBytes(L"loading.lua", "_gdi.bgColor = 0xFF0000FF\n");
    HWND window = SharedHost(_WIDTH, _HEIGHT);
    LoadingScreenHost* loader = new LoadingScreenHost(1, window);
    loader->Render();
    EXPECT_EQ(ReadPixels(window).Count(0x0000FF), _WIDTH * _HEIGHT);
    delete loader;
    EXPECT_EQ(LuaScriptManager::sInstance, nullptr);
}

TEST_F(LoaderGdiScreen, OneLoaderAtATimeDrawsWithTheScriptManager)
{
    WriteBytes(L"loading-gdi.lua", "_gdi.bgColor = 0xFF00FF00\n");
    HWND window = SharedHost(_WIDTH, _HEIGHT);
    LoadingScreenHost* first = new LoadingScreenHost(1, window);
    LoadingScreenHost* second = new LoadingScreenHost(1, window);
    EXPECT_NE(first->GetRenderer(), nullptr);
    EXPECT_EQ(second->GetRenderer(), nullptr);
    // The second one's release leaves the first one's manager alone.
    delete second;
    ASSERT_NE(LuaScriptManager::sInstance, nullptr);
    first->Render();
    EXPECT_EQ(ReadPixels(window).Count(0x00FF00), _WIDTH * _HEIGHT);
    delete first;
    EXPECT_EQ(LuaScriptManager::sInstance, nullptr);
    // Free again for the next loader.
    LoadingScreenHost* third = new LoadingScreenHost(1, window);
    EXPECT_NE(third->GetRenderer(), nullptr);
    delete third;
}

} // namespace
