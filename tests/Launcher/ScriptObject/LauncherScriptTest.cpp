// The _launcher script object through the real script host: its class,
// constants, properties with their setter rules, the names of its methods,
// their results, and more _Launcher objects sharing the same settings.
#include "Launcher/LauncherFixture.h"
#include "Support/HeapUse.h"

using namespace Tavro;

namespace
{

// Every method, in registration order.
const wchar_t* const _METHODS =
    L"'abort', 'startGame', 'setLoader', 'startLoader', 'setMinSize', 'setLoadingSize', 'newFrameWin',"
    L"'resize', 'setBackground', 'setBackgroundLogo', 'setCustomTitleBarBackground', 'setCustomTitleBarIcon',"
    L"'setCustomMenuBarMargins', 'setCustomMenuTextColor', 'setupRegion', 'createShortcut', 'browse',"
    L"'cleanCache', 'sendMsg', 'setCleanCachePrompt', 'setPrompts', 'getIniValue', 'createTencentClient',"
    L"'installPreloadPack', 'enableMaxButton', 'enableMinButton', 'enableSystemButton', 'addCloseButton',"
    L"'addMinimizeButton', 'addComboBox', 'addLabel', 'addCheckBox', 'addHotkeyBox', 'addProgressBar',"
    L"'addUserButton', 'addWebWindow', 'addGameMenu', 'addURLMenu', 'addRefreshMenu', 'addCustomURLMenu',"
    L"'addCustomGameMenu', 'addCustomUserMenu', 'addCustomDropDownMenu', 'addCustomIMMenu',"
    L"'addCustomBossMenu', 'addCustomRefreshMenu', 'addCustomCloseButton', 'addCustomMaxButton',"
    L"'addCustomRestoreButton', 'addCustomMinButton', 'addCustomTrayButton', 'setEnvironment',"
    L"'setFrameURLs', 'setExitURL', 'setLogoffURL', 'setKickFunc', 'setQuietURLs', 'setupPlugin',"
    L"'setIMParams', 'setIMTitleBg', 'setIMCloseButton', 'setVideoParams', 'setVideoTitleBg',"
    L"'setVideoCloseButton', 'setInfoServer', 'checkMC', 'copyTo', 'deleteFile', 'getMACAddress',"
    L"'reportChannel', 'download', 'setGameMargins', 'installApp', 'uninstallApp', 'gotoURL'";

// Installed as the question hook for the method sweep, so any method that asks the user is
// answered No at once and the run needs no input.
int WINAPI AnswerNo(HWND, LPCWSTR, LPCWSTR, UINT)
{
    return IDNO;
}

} // namespace

TEST_F(LauncherTest, ClassCarriesItsTypeConstants)
{
    // The four asserts sit in one chunk with nothing between them, which Lua parses as statements
    // in a row; the class table and the instance must give the same typeid and typestr.
    ASSERT_TRUE(Run(L"assert(_Launcher.typeid == 30 and _launcher.typeid == 30)"
                    L"assert(_Launcher.typestr == '_Launcher' and _launcher.typestr == '_Launcher')"
                    L"local b = _LauncherButton.new() assert(b.typeid == 31 and b.typestr == '_LauncherButton')"
                    L"assert(_LauncherButton.typeid == 31)"))
        << LastError();
}

TEST_F(LauncherTest, PropertyDefaultsAndSetterRules)
{
    // These three records back the read-only exeName, cmd and cmdArg properties, so the script can
    // compare them with known text; the raw Lua literals double the backslashes that these wide
    // strings escape.
    mClient->mExeName.AssignText(L"game-launcher.exe");
    mClient->mCmd.AssignText(L"\"C:\\x\\game-launcher.exe\" /copy C:\\old");
    mClient->mCmdArg.AssignText(L"C:\\x\\game-launcher.exe");
    // name, default, value set, value read back after it.
    std::wstring script = LR"(
        local cases = {
            {'appName', '', 'game', 'game'},
            {'fileName', 'game', 'file', 'file'},
            {'resName', 'game', 'res', 'res'},
            {'title', '', 'A title', 'A title'},
            {'titleFont', '', 'Arial', 'Arial'},
            {'titleColor', 0, 0x123456, 0x123456},
            {'borderWidth', 0, 2, 2},
            {'borderColor', 0xFFFFFF, 0x01ABCDEF, 0xABCDEF},
            {'resizable', true, false, false},
            {'width', 1200, 970, 970},
            {'height', 900, 700, 700},
            {'maximAtStart', false, true, true},
            {'useCurrentPath', false, true, true},
            {'appSize', 900, 2000, 2000},
            {'appTimeout', 3000, 500, 500},
            {'appAutoStart', false, true, true},
            {'passArgs', '', '-x 1', '-x 1'},
            {'enableScrollBar', false, true, true},
            {'urlProtocol', '', 'tavrogame', 'tavrogame'},
        }
        for _, c in ipairs(cases) do
            local name, default, value, expected = c[1], c[2], c[3], c[4]
            local before = _launcher[name]
            if before ~= default then error(name .. ' default ' .. tostring(before)) end
            _launcher[name] = value
            local after = _launcher[name]
            if after ~= expected then error(name .. ' reads ' .. tostring(after)) end
        end
        -- the guarded names ignore "nil" and the empty text; title takes both
        for _, name in ipairs({'appName', 'fileName', 'resName'}) do
            local kept = _launcher[name]
            _launcher[name] = 'nil'
            _launcher[name] = ''
            if _launcher[name] ~= kept then error(name .. ' took nil or empty') end
        end
        _launcher.title = 'nil'
        assert(_launcher.title == 'nil')
        _launcher.title = ''
        assert(_launcher.title == '')
        -- read-only values
        assert(_launcher.exeName == 'game-launcher.exe')
        assert(_launcher.cmd == '"C:\\x\\game-launcher.exe" /copy C:\\old')
        assert(_launcher.cmdArg == 'C:\\x\\game-launcher.exe')
        assert(_launcher.screenWidth > 0 and _launcher.screenHeight > 0)
        assert(_launcher.tick >= 0)
    )";
    // Each table row checks the default, writes a value and reads it back; only borderColor reads
    // back a different number, since 0x01ABCDEF returns as 0xABCDEF with its top byte dropped.
    ASSERT_TRUE(Run(script)) << LastError();
    // resizable false shows as bit 0x80 and maximAtStart true as bit 0x100 of the client style.
    EXPECT_EQ(mClient->mStyle & 0x80, 0x80u);
    EXPECT_EQ(mClient->mStyle & 0x100, 0x100u);
    // The window and client records hold the masked colour, the font face, the name and the width,
    // so the setters reach them and not just the values the script reads back.
    EXPECT_EQ(mWindow->mBorderColour, 0xABCDEFu);
    EXPECT_EQ(Str(mWindow->mTitleFace), L"Arial");
    EXPECT_EQ(Str(mClient->mInstallSettings.mAppName), L"game");
    EXPECT_EQ(mClient->mWidth, 970);
}

// Setting appName copies it into fileName and resName only when they are empty, and fileName
// likewise fills an empty resName; in the second row fileName 'x' is set first, so appName leaves
// it and resName has already taken 'x'. The texts 'nil' and '' are ignored, so the last row leaves
// all three empty.
TEST_F(LauncherTest, NameChainFillsOnlyEmptyNames)
{
    struct Case
    {
        const wchar_t* script;
        const wchar_t* appName;
        const wchar_t* fileName;
        const wchar_t* resName;
    } cases[] = {
        {L"_launcher.appName = 'game'", L"game", L"game", L"game"},
        {L"_launcher.fileName = 'x' _launcher.appName = 'game'", L"game", L"x", L"x"},
        {L"_launcher.resName = 'r' _launcher.fileName = 'x' _launcher.appName = 'game'", L"game", L"x", L"r"},
        {L"_launcher.appName = 'nil' _launcher.fileName = ''", L"", L"", L""},
    };
    for (const Case& c : cases)
    {
        // All three names are cleared before each row so a name filled by one row cannot hide
        // whether the next row fills it.
        mClient->mInstallSettings.mAppName = String();
        mClient->mInstallSettings.mFileName = String();
        mClient->mInstallSettings.mResName = String();
        ASSERT_TRUE(Run(c.script)) << LastError();
        EXPECT_EQ(Str(mClient->mInstallSettings.mAppName), c.appName) << c.script;
        EXPECT_EQ(Str(mClient->mInstallSettings.mFileName), c.fileName) << c.script;
        EXPECT_EQ(Str(mClient->mInstallSettings.mResName), c.resName) << c.script;
    }
}

// Starting from 0x71 each time, the rows trace single bits: resizable false sets 0x80 (0xF1) and
// true leaves 0x71 as it was, maximAtStart true sets 0x100 (0x171), and the three enable methods
// given false clear 0x40, 0x20 and 0x10 in turn (0x31, 0x51, 0x61); the last row shows
// enableSystemButton(true) puts 0x10 back.
TEST_F(LauncherTest, StyleSettersTouchOnlyTheirBits)
{
    struct Case
    {
        const wchar_t* script;
        _dword style;
    } cases[] = {
        {L"_launcher.resizable = false", 0xF1},
        {L"_launcher.resizable = true", 0x71},
        {L"_launcher.maximAtStart = true", 0x171},
        {L"_launcher:enableMinButton(false)", 0x31},
        {L"_launcher:enableMaxButton(false)", 0x51},
        {L"_launcher:enableSystemButton(false)", 0x61},
        {L"_launcher:enableSystemButton(false):enableSystemButton(true)", 0x71},
    };
    for (const Case& c : cases)
    {
        // Reset per row so each expected value reflects only that row's script.
        mClient->mStyle = 0x71;
        ASSERT_TRUE(Run(c.script)) << LastError();
        EXPECT_EQ(mClient->mStyle, c.style) << c.script;
    }
}

// With no main window record, titleFont, titleColor and borderWidth drop their writes and read as
// empty or zero, and setMinSize and enableMinButton change nothing, yet the chained call still
// runs, so setMinSize returns the object.
TEST_F(LauncherTest, WithoutMainWindowRecordTheWindowPropertiesReadZero)
{
    mClient->mMainWindow = nullptr;
    ASSERT_TRUE(Run(L"_launcher.titleFont = 'Arial' _launcher.titleColor = 5 _launcher.borderWidth = 3 "
                    L"assert(_launcher.titleFont == '' and _launcher.titleColor == 0 and _launcher.borderWidth == 0)"
                    L"_launcher:setMinSize(970, 700):enableMinButton(false)"))
        << LastError();
    EXPECT_TRUE(mWindow->mTitleFace.IsEmpty());
    EXPECT_EQ(mWindow->mMinWidth, 0);
    EXPECT_EQ(mClient->mStyle, 0x71u);
}

TEST_F(LauncherTest, EveryMethodExistsAndThoseWithoutResultGiveTheObject)
{
    // Any method that asks a question gets AnswerNo; the hook is cleared at the end so later tests
    // do not inherit it.
    sLauncherCalls.mAsk = &AnswerNo;
    std::wstring script = std::wstring(L"local names = {") + _METHODS + LR"(}
        assert(#names == 75)
        local results = {getIniValue = 'string', createTencentClient = 'boolean', installPreloadPack = 'boolean',
                         getMACAddress = 'string', addUserButton = 'nil'}
        for _, name in ipairs(names) do
            local method = _launcher[name]
            if type(method) ~= 'function' then error('missing ' .. name) end
            -- no arguments: every index is 0, every text empty
            local result = name == 'newFrameWin' and method(_launcher, 9) or method(_launcher)
            local kind = results[name]
            if kind then
                if type(result) ~= kind then error(name .. ' gave ' .. type(result)) end
            elseif not rawequal(result, _launcher) then
                error(name .. ' did not give the object')
            end
        end
    )";
    // Each method runs with no arguments except newFrameWin, given 9; the results table names the
    // five methods with a result of their own, and every other method must return the very same
    // object, checked with rawequal so no __eq metamethod takes part.
    EXPECT_TRUE(Run(script)) << LastError();
    sLauncherCalls.mAsk = nullptr;
}

TEST_F(LauncherTest, MoreLauncherObjectsShareTheSettings)
{
    ASSERT_TRUE(Run(L"local other = _Launcher.new()"
                    L"other.width = 640 other.appName = 'shared' other:setFrameURLs('a')"
                    L"assert(_launcher.width == 640 and _launcher.appName == 'shared')"
                    L"_launcher.height = 480 assert(other.height == 480)"))
        << LastError();
    // other:setFrameURLs('a') stored its single URL in the shared client.
    EXPECT_EQ(mClient->mFrameURLs.GetLength(), 1u);
    // Collected objects take nothing with them.
    mManager->CollectGarbage();
    // After the collector frees the second _Launcher object, the width it wrote stays in the
    // client and still reads 640 through _launcher.
    EXPECT_EQ(mClient->mWidth, 640);
    EXPECT_EQ(Text(L"_launcher.width"), L"640");
}

// Each loop pass writes texts, chains setters, reads an ini value, makes a _Launcher and a
// _LauncherButton and replaces the button's onClick handler, so anything these keep per call would
// add up over 1000 passes.
TEST_F(LauncherTest, ThousandRunsOfSettingsAndButtonsLeaveNoHeapBehind)
{
    const wchar_t* script = L"for i = 1, 1000 do\n"
                            L"  _launcher.appName = 'game' .. i _launcher.title = 'title' .. i\n"
                            L"  _launcher.passArgs = '-x' _launcher.titleFont = 'Arial'\n"
                            L"  _launcher:setPrompts('a', 'b', 'c', 'd'):setExitURL('http://exit/' .. i)\n"
                            L"  assert(_launcher:getIniValue('missing.ini', 's', 'k') == '')\n"
                            L"  local other = _Launcher.new() other.width = i\n"
                            L"  local b = _LauncherButton.new()\n"
                            L"  b.onClick = function() return i end b.onClick = function() return -i end\n"
                            L"end\n"
                            L"collectgarbage() collectgarbage()";
    ASSERT_TRUE(Run(script)) << LastError();
    // The first run is not measured, so whatever it allocates once and keeps is in the baseline;
    // only growth over a second identical run counts, with 20 blocks of slack.
    size_t before = HeapUse::ProcessHeapBlocks();
    ASSERT_TRUE(Run(script)) << LastError();
    EXPECT_LT(HeapUse::ProcessHeapBlocks(), before + 20);
    // The last pass set appName to 'game' .. 1000, so the settings are still live after both runs.
    EXPECT_EQ(L"game1000", Str(mClient->mInstallSettings.mAppName));
}
