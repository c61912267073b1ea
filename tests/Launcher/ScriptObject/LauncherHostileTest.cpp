// The _Launcher and _LauncherButton classes under hostile arguments: every
// member in turn, in one process, with the lists of Support/HostileCalls.h.
// The process must survive, no call may block, names may not lead out of the
// data folder, and repeated runs leave heap blocks, GDI objects and windows
// as they were. Effects go to seams and a scratch folder: the question is
// answered yes (so cleanCache deletes), browse is recorded, the data folder
// is the scratch folder, web windows are the stand-in's.
#include "Launcher/LauncherFixture.h"

#include <ole2.h>

#include <algorithm>
#include <cwchar>
#include <cstring>
#include <cwctype>
#include <iostream>
#include <lua.hpp>
#include <set>
#include <string>
#include <vector>

#include "Launcher/Window/FrameWindow.h"
#include "Platform/Shell.h"
#include "Platform/SystemInfo.h"
#include "Support/HandleCounts.h"
#include "Support/HeapUse.h"
#include "Support/HostileCalls.h"
#include "Launcher/WebBrowserStandIn/WebBrowserStandIn.h"

using namespace Tavro;

namespace
{

std::vector<std::wstring> sOpened;

int WINAPI AnswerYes(HWND, LPCWSTR, LPCWSTR, UINT)
{
    return IDYES;
}

bool RecordOpen(StringPtr commandLine)
{
    sOpened.push_back(commandLine.Get() != nullptr ? commandLine.Get() : L"");
    return true;
}

// What tostring makes of the hostile values that are not texts: booleans,
// numbers, tables, functions, coroutines, userdata and the values whose
// __tostring answers.
bool IsTextFormOfANonText(const std::wstring& text)
{
    for (const wchar_t* form : {L"true", L"false", L"nil", L"nan", L"-nan", L"inf", L"-inf", L"re-entered",
                                L"deleted"})
        if (text == form)
            return true;
    for (const wchar_t* prefix : {L"table: ", L"function: ", L"thread: ", L"userdata: "})
        if (text.compare(0, wcslen(prefix), prefix) == 0)
            return true;
    return !text.empty() && (iswdigit(text[0]) || (text[0] == L'-' && text.size() > 1 && iswdigit(text[1])));
}

bool Exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void PumpMessages()
{
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
    {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

// The names a registered class gives its objects: its methods (the named
// functions of the instance metatable, metamethods aside) and its properties
// (accessors keyed by the address of their interned name, with bit 0 set for
// the setter; the registry keeps the names).
std::set<std::string> RegisteredMembers(lua_State* L, const char* className)
{
    std::set<std::string> names;
    luaL_getmetatable(L, className);
    int metatable = lua_gettop(L);
    lua_pushnil(L);
    while (lua_next(L, metatable) != 0)
    {
        if (lua_type(L, -2) == LUA_TSTRING && lua_isfunction(L, -1) && strncmp(lua_tostring(L, -2), "__", 2) != 0)
            names.insert(lua_tostring(L, -2));
        lua_pop(L, 1);
    }
    lua_pushnil(L);
    while (lua_next(L, LUA_REGISTRYINDEX) != 0)
    {
        if (lua_type(L, -1) == LUA_TSTRING)
            for (uintptr_t setter : {0, 1})
            {
                lua_pushlightuserdata(L, reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(lua_topointer(L, -1)) | setter));
                lua_rawget(L, metatable);
                bool accessor = lua_isfunction(L, -1);
                lua_pop(L, 1);
                if (accessor)
                    names.insert(lua_tostring(L, -1));
            }
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    return names;
}

// The first entries of the member lists of a class's table of hostile calls
// (launcherSpec, buttonSpec: its methods and its properties).
std::set<std::string> ListedMembers(lua_State* L, const char* classTable)
{
    std::set<std::string> names;
    lua_getglobal(L, classTable);
    for (const char* list : {"methods", "properties"})
    {
        lua_getfield(L, -1, list);
        for (int i = 1; lua_istable(L, -1) && i <= (int) lua_objlen(L, -1); i++)
        {
            lua_rawgeti(L, -1, i);
            lua_rawgeti(L, -1, 1);
            names.insert(lua_tostring(L, -1));
            lua_pop(L, 2);
        }
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    return names;
}

// Benign argument lists of every _Launcher method, in registration order.
// Frame 1 exists; the web stand-in is sent to a closed port on loopback.
const char* const _LAUNCHER_SPEC = R"LUA(
launcherSpec = {
    class = '_Launcher',
    methods = {
        {'abort'}, {'startGame', 'about:blank'}, {'setLoader', 'TAVRO3D.LOD', true},
        {'startLoader', 'PLAIN.LOD', 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i'},
        {'setMinSize', 970, 700}, {'setLoadingSize', 800, 600},
        {'newFrameWin', 2, 'title', 0, 0, 200, 150, 0}, {'resize', 10, 10, 220, 160, 1},
        {'setBackground', 'RED.PNG', 1}, {'setBackgroundLogo', 'BLUE.PNG'},
        {'setCustomTitleBarBackground', 'RED.PNG', 'BLUE.PNG', 'GREEN.PNG'}, {'setCustomTitleBarIcon', 'RED.PNG'},
        {'setCustomMenuBarMargins', 24, 150, 97, 2}, {'setCustomMenuTextColor', 0xC6AA66, 0xE8B978},
        {'setupRegion', 'REGION.BIN', 1}, {'createShortcut', 'title', 0}, {'browse', 'http://127.0.0.1:9/'},
        {'cleanCache'}, {'sendMsg', 1024 + 102, 2, 0}, {'setCleanCachePrompt', 'caption', 'question'},
        {'setPrompts', 'a', 'b', 'c', 'd'}, {'getIniValue', 'missing.ini', 'section', 'key'},
        {'createTencentClient', 'argument'}, {'installPreloadPack', 'hostile-preload', 'game'},
        {'enableMaxButton', true}, {'enableMinButton', true}, {'enableSystemButton', true},
        {'addCloseButton', 0, 0, 20, 20, 'RED.PNG', 'BLUE.PNG', 'GREEN.PNG', 1},
        {'addMinimizeButton', 20, 0, 20, 20, 'RED.PNG', 'BLUE.PNG', 'GREEN.PNG', 1},
        {'addComboBox', 1, 0, 30, 100, 20, 'Arial', 0xFFFFFF, 12, 0, 1},
        {'addLabel', 1, 0, 50, 100, 20, 'label', 'Arial', 0xFFFFFF, 12, 1, 1},
        {'addCheckBox', 2, 0, 70, 20, 20, 1},
        {'addHotkeyBox', 3, 0, 90, 100, 20, 'Arial', 0xFFFFFF, 12, 0, 1},
        {'addProgressBar', 4, 0, 110, 100, 20, 'Arial', 0xFFFFFF, 12, 1, 'RED.PNG', 'BLUE.PNG', 1},
        {'addUserButton', 40, 0, 20, 20, 'RED.PNG', 'BLUE.PNG', 'GREEN.PNG', 1, 1},
        {'addWebWindow', 0, 0, 100, 80, 'http://127.0.0.1:9/', 2, true, 1},
        {'addGameMenu', 'game', 0, false}, {'addURLMenu', 5, 'url', 'about:blank', 0, false},
        {'addRefreshMenu', 'refresh', 0, true},
        {'addCustomURLMenu', true, 3, 5, 'about:blank', 'RED.PNG', 'BLUE.PNG', 'GREEN.PNG', 'text', 2, 'RED.PNG'},
        {'addCustomGameMenu', true, 2, 'RED.PNG', 'BLUE.PNG', 'GREEN.PNG', 'text', 2},
        {'addCustomUserMenu', true, 4, 'RED.PNG', 'BLUE.PNG', 'GREEN.PNG', 'text', 'user', 'logoff', 2, 'RED.PNG'},
        {'addCustomDropDownMenu', true, 5, 'RED.PNG', 'BLUE.PNG', 'GREEN.PNG', 'current', 'name', 'url', 't4'},
        {'addCustomIMMenu', true, 6, 'RED.PNG', 'BLUE.PNG', 'GREEN.PNG', 'text', 'im', 'flag', 2, 'RED.PNG',
         'BLUE.PNG'},
        {'addCustomBossMenu', true, 1, 'RED.PNG', 'BLUE.PNG', 'GREEN.PNG', 'text', 2, 'RED.PNG'},
        {'addCustomRefreshMenu', true, 7, 'RED.PNG', 'BLUE.PNG', 'GREEN.PNG', 'text', 2, 'RED.PNG'},
        {'addCustomCloseButton', 1, 'RED.PNG', 'BLUE.PNG', 'GREEN.PNG', 'close'},
        {'addCustomMaxButton', 2, 'RED.PNG', 'BLUE.PNG', 'GREEN.PNG', 'max'},
        {'addCustomRestoreButton', 2, 'RED.PNG', 'BLUE.PNG', 'GREEN.PNG', 'restore'},
        {'addCustomMinButton', 3, 'RED.PNG', 'BLUE.PNG', 'GREEN.PNG', 'min'},
        {'addCustomTrayButton', 4, 'RED.PNG', 'BLUE.PNG', 'GREEN.PNG', 'tray'},
        {'setEnvironment', 'TAVRO_HOSTILE_TEST', 'value'},
        {'setFrameURLs', 'http://a/', 'http://b/', 'http://c/', 'http://d/'}, {'setExitURL', 'http://exit/'},
        {'setLogoffURL', 'http://logoff/'}, {'setKickFunc', 'back_login'},
        {'setQuietURLs', 'http://q1/', 'http://q2/', 'http://q3/', 'http://q4/'},
        {'setupPlugin', 'http://plugin/'}, {'setIMParams', 0, 0, 300, 400, 1, 2, 'a', 'b'},
        {'setIMTitleBg', 'RED.PNG'}, {'setIMCloseButton', 'RED.PNG', 'BLUE.PNG', 5, 5},
        {'setVideoParams', 1, 2, 'text'}, {'setVideoTitleBg', 'RED.PNG'},
        {'setVideoCloseButton', 'RED.PNG', 'BLUE.PNG', 5, 5},
        {'setInfoServer', 'http://info/{%ls}', 'n1', 'n2', 'status', 'ok', 'sign'},
        {'checkMC', 'http://mc/', 'http://md5/'}, {'copyTo', 'C:\\copy'}, {'deleteFile', 'C:\\old'},
        {'getMACAddress'}, {'reportChannel', 'http://report/'},
        {'download', 'http://hall/', 'hall.exe', 'Software\\TavroHostileMissing'},
        {'setGameMargins', 1, 2, 3, 4}, {'installApp'}, {'uninstallApp'}, {'gotoURL', 'http://127.0.0.1:9/'},
    },
    properties = {
        {'exeName'}, {'cmd'}, {'cmdArg'}, {'screenWidth'}, {'screenHeight'}, {'tick'},
        {'appName', 'game'}, {'fileName', 'game'}, {'resName', 'game'}, {'title', 'title'},
        {'titleFont', 'Arial'}, {'titleColor', 0x123456}, {'borderWidth', 2}, {'borderColor', 0x806142},
        {'resizable', true}, {'width', 1000}, {'height', 700}, {'maximAtStart', false},
        {'useCurrentPath', true}, {'appSize', 900}, {'appTimeout', 3000}, {'appAutoStart', false},
        {'passArgs', '-x'}, {'enableScrollBar', false}, {'urlProtocol', 'tavrohostile'},
    },
}
-- Members that make windows, add to frame 1 or write files: in the light
-- runs every twentieth round (frame 1 is made anew after it).
heavy = {newFrameWin = true, resize = true, addComboBox = true, addCheckBox = true, addHotkeyBox = true,
         addUserButton = true, gotoURL = true, addCloseButton = true, addMinimizeButton = true, addLabel = true,
         addProgressBar = true, setBackground = true, setupRegion = true, setLoader = true, startLoader = true,
         cleanCache = true, installPreloadPack = true, createTencentClient = true, getMACAddress = true,
         createShortcut = true}
-- Every count-th entry of a list, from the index-th (0-based) on.
function group(list, index, count)
    local out = {}
    for i = index + 1, #list, count do out[#out + 1] = list[i] end
    return out
end
buttonSpec = {
    class = '_LauncherButton',
    properties = {{'onClick', function() end}},
}
)LUA";

class LauncherHostile : public LauncherTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
        ASSERT_EQ(S_OK, WebBrowserStandIn_Register());
        mScratch = new TempFolder(L"tavro-hostile\\data");
        GetCurrentDirectoryW(MAX_PATH, mOldFolder);
        SetCurrentDirectoryW(mScratch->mPath.c_str());
        LauncherTest::SetUp();
        sFixture = this;
        sLauncherCalls.mAsk = &AnswerYes;
        TavroLauncher::sOpenCommandLine = &RecordOpen;
        sOpened.clear();
        lua_State* L = mManager->GetNativeHandle();
        ASSERT_TRUE(HostileCalls::Install(L));
        lua_register(L, "destroy", &Destroy);
        lua_register(L, "restore", &Restore);
        lua_register(L, "restoreLists", &RestoreLists);
        ASSERT_TRUE(Run(Utf16(_LAUNCHER_SPEC))) << LastError();
        Restore(nullptr);
        // Files beside the data folder that a way out would reach, and
        // files beside the program that a preload pack's way out would copy.
        std::wstring module = GetModulePath().Get();
        mModuleFolder = module.substr(0, module.find_last_of(L'\\') + 1);
        CreateDirectoryW((mModuleFolder + L"hostile-preload").c_str(), nullptr);
        for (const wchar_t* name : {L"hostile-victim.tob", L"hostile-victim.tod", L"hostile-victim.toc"})
        {
            ASSERT_TRUE(WriteBytes(Beside(name), "keep"));
            ASSERT_TRUE(WriteBytes(mModuleFolder + name, "payload"));
        }
    }

    void TearDown() override
    {
        LauncherTest::TearDown();
        sFixture = nullptr;
        sLauncherCalls.mAsk = nullptr;
        TavroLauncher::sOpenCommandLine = &ShellOpenCommandLine;
        SetCurrentDirectoryW(mOldFolder);
        EXPECT_TRUE(WebBrowserStandIn::PumpUntilIdle());
        WebBrowserStandIn_Revoke();
        OleUninitialize();
        delete mScratch;
        TempFolder parent(L"tavro-hostile");
        for (const wchar_t* name : {L"hostile-victim.tob", L"hostile-victim.tod", L"hostile-victim.toc"})
            DeleteFileW((mModuleFolder + name).c_str());
        RemoveDirectoryW((mModuleFolder + L"hostile-preload").c_str());
    }

    static std::wstring Utf16(const char* text) { return std::wstring(text, text + strlen(text)); }

    // A file in the folder that holds the data folder.
    std::wstring Beside(const wchar_t* name)
    {
        return mScratch->mPath.substr(0, mScratch->mPath.find_last_of(L'\\') + 1) + name;
    }

    // The report of a run of the harness: empty when no call was slow.
    std::wstring RunHostile(const std::wstring& suite)
    {
        Variable result = mManager->RunText(StringPtr((L"return hostile.run(" + suite + L")").c_str()),
                                            StringPtr(L"hostile-run"), _RESULT_VARIABLE);
        EXPECT_TRUE(LastError().empty()) << LastError();
        return result.GetString().Get() != nullptr ? result.GetString().Get() : L"";
    }

    // Deletes the native side of a script object; its proxy stays, leading
    // nowhere.
    static int Destroy(lua_State* L)
    {
        delete LuaScriptManager::ProxyObject(L, 1);
        return 0;
    }

    // Empties the lists that the members append to and makes a fresh
    // launcher window record; the frames stay.
    static int RestoreLists(lua_State*)
    {
        LauncherHostile* self = sFixture;
        MicroClient* client = self->mClient;
        client->mMenus.FreeData();
        client->mFrameURLs.FreeData();
        client->mQuietURLs.FreeData();
        client->mLoaderArgs.FreeData();
        client->mPromptKind = 0;
        client->mInstallSettings.mUseCurrentPath = 1;
        delete self->mWindow;
        self->mWindow = new LauncherWindow();
        client->mMainWindow = self->mWindow;
        return 0;
    }

    // Puts the application record back as the fixture made it: no frames but
    // frame 1, no pages, menus or address lists, a fresh launcher window
    // record, the scratch folder as data folder.
    static int Restore(lua_State*)
    {
        LauncherHostile* self = sFixture;
        MicroClient* client = self->mClient;
        client->DestroyPages();
        PumpMessages();
        for (_dword index = 0; index < MicroClient::_FRAME_SLOTS; index++)
        {
            FrameWindow* frame = client->mFrames[index];
            if (frame == nullptr)
                continue;
            for (_dword i = 0; i < frame->mButtons.GetLength(); i++)
                if (frame->mButtons[i].mKind == FrameButton::_KIND_USER)
                    self->mManager->UnholdObject(reinterpret_cast<ScriptObject*>(frame->mButtons[i].mId));
            delete frame;
        }
        RestoreLists(nullptr);
        SetCurrentDirectoryW(self->mScratch->mPath.c_str());
        FrameWindow* frame = new FrameWindow(1);
        if (!frame->Create(StringPtr(L"frame"), 0, 0, 0, 200, 150))
            delete frame;
        PumpMessages();
        return 0;
    }

    // Runs the work and expects heap blocks, GDI objects and windows as
    // they were before it.
    template <typename Work>
    void ExpectFlat(Work work)
    {
        mManager->CollectGarbage();
        PumpMessages();
        size_t blocks = HeapUse::ProcessHeapBlocks();
        HandleCounts handles = HandleCounts::Take();
        work();
        mManager->CollectGarbage();
        PumpMessages();
        EXPECT_LT(HeapUse::ProcessHeapBlocks(), blocks + 20);
        HandleCounts after = HandleCounts::Take();
        EXPECT_LE(after.mGdi, handles.mGdi);
        EXPECT_LE(after.mWindows, handles.mWindows);
    }

    static LauncherHostile* sFixture;
    TempFolder* mScratch = nullptr;
    std::wstring mModuleFolder;
    wchar_t mOldFolder[MAX_PATH] = {};
};

LauncherHostile* LauncherHostile::sFixture = nullptr;

// The arguments of a run over the _Launcher members (all of them unless
// the script expressions name others). addWebWindow (a web window takes
// about 2 s under Wine) gets the benign list and a few hostile values in the
// first round of each run only and no light rounds.
std::wstring LauncherSuite(const std::wstring& methods = L"launcherSpec.methods",
                           const std::wstring& properties = L"launcherSpec.properties")
{
    return L"target = _launcher, fresh = function() return _Launcher.new() end, destroy = destroy,"
           L"others = {{'button', _LauncherButton.new()}}, restore = restore,"
           L"class = launcherSpec.class, methods = " + methods + L", properties = " + properties +
           L", slow = {addWebWindow = true}";
}

// The checks over the _Launcher members are tests of their own, run side by
// side in shards (about two minutes in one).

// Every hostile value at every position and 1 MB texts at all positions at
// once: no call is slow, nothing leaves the data folder, browse opens texts
// only.
TEST_F(LauncherHostile, EveryLauncherMemberSurvivesHostileArgumentsAndKeepsToTheDataFolder)
{
    std::wstring report = RunHostile(L"{" + LauncherSuite() + L", full = true}");
    EXPECT_EQ(L"", report);
    std::wcout << L"slowest call: " << Text(L"hostile.slowest") << std::endl;

    // Nothing left the data folder.
    for (const wchar_t* name : {L"hostile-victim.tob", L"hostile-victim.tod", L"hostile-victim.toc"})
        EXPECT_EQ("keep", ReadBytes(Beside(name))) << name;
    for (const wchar_t* name : {L"escaped.tob", L"escaped.toc", L"escaped.tod", L"secret.tob"})
        EXPECT_FALSE(Exists(Beside(name))) << name;
    // browse opened texts only, never the text form of another value.
    for (const std::wstring& opened : sOpened)
        EXPECT_FALSE(IsTextFormOfANonText(opened)) << opened;
    EXPECT_NE(sOpened.end(), std::find(sOpened.begin(), sOpened.end(), L"http://127.0.0.1:9/"));
}

// Every hostile list: a warm-up round, then the counts over three more.
TEST_F(LauncherHostile, EveryLauncherMemberUnderHostileListsLeavesNothingBehind)
{
    RunHostile(L"{" + LauncherSuite() + L"}");
    ExpectFlat([&]() { RunHostile(L"{" + LauncherSuite() + L", repeats = 3}"); });
}

// The light lists (benign, all nil, all 4 KB, extra arguments) a thousand
// times after five rounds of warm-up; the members that make windows, add to
// frame 1 or write files take every twentieth round. The members in two
// groups (every other one), each a test of its own.
class LauncherHostileLight : public LauncherHostile, public ::testing::WithParamInterface<int>
{
};

TEST_P(LauncherHostileLight, EveryLauncherMemberOfTheGroupUnderLightListsLeavesNothingBehind)
{
    std::wstring group = L"group(launcherSpec.%ls, " + std::to_wstring(GetParam()) + L", 2)";
    auto of = [&](const wchar_t* list) {
        std::wstring text = group;
        text.replace(text.find(L"%ls"), 3, list);
        return text;
    };
    std::wstring light = L"{" + LauncherSuite(of(L"methods"), of(L"properties")) +
                         L", light = true, heavy = heavy, heavyEvery = 20, restoreLight = restoreLists";
    RunHostile(light + L", repeats = 5}");
    ExpectFlat([&]() { RunHostile(light + L", repeats = 1000}"); });
}

INSTANTIATE_TEST_SUITE_P(Groups, LauncherHostileLight, ::testing::Values(0, 1));

TEST_F(LauncherHostile, EveryButtonMemberSurvivesHostileArgumentsAndLeavesNothingBehind)
{
    ASSERT_TRUE(Run(L"hostileButton = _LauncherButton.new()")) << LastError();
    std::wstring common = L"target = hostileButton, fresh = function() return _LauncherButton.new() end,"
                          L"destroy = destroy, others = {{'launcher', _launcher}}, class = buttonSpec.class,"
                          L"properties = buttonSpec.properties";
    EXPECT_EQ(L"", RunHostile(L"{" + common + L", full = true}"));
    RunHostile(L"{" + common + L", repeats = 2}");
    mManager->CollectGarbage();
    size_t blocks = HeapUse::ProcessHeapBlocks();
    RunHostile(L"{" + common + L", repeats = 1000}");
    mManager->CollectGarbage();
    EXPECT_LT(HeapUse::ProcessHeapBlocks(), blocks + 20);
}

// The lists are kept by hand: a member that the registration adds and no list
// names would never meet a hostile value, and a listed name that is not
// registered tests nothing.
TEST_F(LauncherHostile, TheListsNameEveryRegisteredMember)
{
    struct Case
    {
        const char* mSpec;
        const char* mClass;
    };
    const Case cases[] = {{"launcherSpec", "_Launcher"}, {"buttonSpec", "_LauncherButton"}};
    lua_State* L = mManager->GetNativeHandle();
    for (const Case& c : cases)
    {
        std::set<std::string> registered = RegisteredMembers(L, c.mClass);
        std::set<std::string> listed = ListedMembers(L, c.mSpec);
        for (const std::string& name : registered)
            EXPECT_EQ(1u, listed.count(name)) << c.mClass << ":" << name << " is registered and in no list";
        for (const std::string& name : listed)
            EXPECT_EQ(1u, registered.count(name)) << c.mClass << ":" << name << " is listed and not registered";
    }
}

} // namespace
