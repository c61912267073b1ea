// The _GDI class under hostile arguments: every member in turn, inside the
// render function (where the drawing members draw), with the lists of
// Support/HostileCalls.h; the handlers that scripts reach through the class
// table and the objects; long texts drawn and measured in bounded time; and
// repeated runs that leave heap blocks, GDI objects and windows as they were.
#include <gtest/gtest.h>
#include <windows.h>

#include <iostream>
#include <string>

#include "LoadingScreen/Screens/GdiScript.h"
#include "LoadingScreen/Screens/RendererGdi.h"
#include "LoadingScreen/Screens/StandInView.h"
#include "LoadingScreen/ScreenPixels.h"
#include "Platform/ScratchFolder.h"
#include "Script/LuaScriptManager.h"
#include "Support/HandleCounts.h"
#include "Support/HeapUse.h"
#include "Support/HostileCalls.h"
#include "Support/LogCapture.h"
#include "Support/Waiting.h"

using namespace Tavro;
using namespace ScreenTest;
using namespace TavroTest;

namespace
{

// Benign argument lists of every _GDI member. Font 1 and image 1 exist.
const wchar_t* const _GDI_SPEC = LR"LUA(
gdiSpec = {
    class = '_GDI',
    methods = {
        {'drawLine', 1, 2, 50, 2, 0xFFFF0000}, {'drawRect', 5, 5, 40, 30, 0xFF00FF00},
        {'fillRect', 10, 10, 30, 20, 0xFF0000FF}, {'loadFont', 'Arial', 14},
        {'drawText', 1, 'text', 0, 0, 100, 30, 17, 0xFFFFFFFF}, {'getTextHeight', 1},
        {'getTextWidth', 1, 'text'}, {'loadImage', 'green.bmp'}, {'drawImage', 1, 0, 0, 8, 6},
        {'getImageHeight', 1}, {'getImageWidth', 1}, {'onRender', function() end},
    },
    properties = {
        {'w'}, {'h'}, {'progress'}, {'speed'}, {'resCount'}, {'finishCount'}, {'resSize'}, {'finishSize'},
        {'bgColor', 0xFF404040},
    },
}
function gdiRun(extra)
    local suite = {target = _gdi, fresh = function() return _GDI() end, destroy = destroy,
                  others = {{'script renderer', _GDI()}}, class = gdiSpec.class,
                  methods = gdiSpec.methods, properties = gdiSpec.properties}
    for k, v in pairs(extra) do suite[k] = v end
    return hostile.run(suite)
end
)LUA";

class GdiHostile : public ScratchTest
{
protected:
    void SetUp() override
    {
        ScratchTest::SetUp();
        mWindow = SharedHost(200, 120);
        ASSERT_NE(mWindow, nullptr);
        mView.mWindow = mWindow;
        mManager = StartGdiScript(&mView, &mRenderer);
        lua_State* L = mManager->GetNativeHandle();
        ASSERT_TRUE(HostileCalls::Install(L));
        lua_register(L, "destroy", &Destroy);
        WriteBytes(L"green.bmp", SolidBmp(8, 6, 0x00FF00));
        ASSERT_EQ(Run(_GDI_SPEC), L"");
        ASSERT_EQ(Run(L"assert(_gdi:loadFont('Arial', 14) == 1 and _gdi:loadImage('green.bmp') == 1)"), L"");
    }

    void TearDown() override
    {
        StopGdiScript(mManager, mRenderer);
        ScratchTest::TearDown();
    }

    // Runs the script; its text result, or its error.
    std::wstring Run(const wchar_t* script)
    {
        Variable result = mManager->RunText(StringPtr(script), StringPtr(L"test"), _RESULT_VARIABLE);
        String error;
        mManager->GetLastError(error);
        if (!error.IsEmpty())
            return std::wstring(L"error: ") + error.Get();
        return result.GetString().Get() != nullptr ? result.GetString().Get() : L"";
    }

    // Runs the script as the render function of one frame; the text it left
    // in "frameResult".
    std::wstring RunInFrame(const std::wstring& script)
    {
        std::wstring set = L"frameResult = 'not run' _gdi:onRender(function() frameResult = (function() " + script +
                           L" end)() end)";
        EXPECT_EQ(Run(set.c_str()), L"");
        // The frame waits for the images being made.
        EXPECT_TRUE(WaitUntil([&] { return !mRenderer->IsDecodingImages(); }));
        mRenderer->Render();
        return Run(L"return frameResult");
    }

    static int Destroy(lua_State* L)
    {
        delete LuaScriptManager::ProxyObject(L, 1);
        return 0;
    }

    LogCapture mLog;
    HWND mWindow = nullptr;
    StandInView mView{nullptr};
    LuaScriptManager* mManager = nullptr;
    Tavro3DRenderer_GDI* mRenderer = nullptr;
};

TEST_F(GdiHostile, TheClassCallHandlerRefusesAnythingButTheClassTable)
{
    struct Case
    {
        const wchar_t* argument;
    } cases[] = {{L"nil"}, {L"true"}, {L"false"}, {L"0"}, {L"-1"}, {L"'_GDI'"}, {L"print"},
                 {L"newproxy()"}, {L"coroutine.create(print)"}, {L"{}"}, {L"_gdi"}};
    for (const Case& c : cases)
    {
        std::wstring script = std::wstring(L"local ok, err = pcall(getmetatable(_GDI).__call, ") + c.argument +
                              L") return tostring(ok) .. ' ' .. tostring(err)";
        std::wstring result = Run(script.c_str());
        EXPECT_EQ(result.rfind(L"false ", 0), 0u) << c.argument << L": " << result;
    }
    // The class table itself still makes renderers, called either way.
    EXPECT_EQ(Run(L"return tostring(type(_GDI()) == 'table' and type(getmetatable(_GDI).__call(_GDI)) == 'table')"),
              L"true");
}

TEST_F(GdiHostile, TheHandlersThatScriptsReachSurviveAnyArguments)
{
    std::wstring report = Run(LR"(
        local mt = getmetatable(_GDI)
        return hostile.handlers{
            {'class __call', mt.__call}, {'class __newindex', mt.__newindex},
            {'object __index', _gdi.__index}, {'object __newindex', _gdi.__newindex},
            {'object __tostring', _gdi.__tostring},
            {'_GDI.new', _GDI.new},
        })");
    EXPECT_EQ(report, L"");
    EXPECT_EQ(Run(L"return tostring(_gdi:getImageWidth(1) == 0 and type(_GDI()) == 'table')"), L"true");
}

TEST_F(GdiHostile, LongTextsAreDrawnAndMeasuredInBoundedTime)
{
    // A megabyte of text, centred both ways: cut, drawn and measured in
    // about the time of its first 4096 characters, and logged once.
    std::wstring result = RunInFrame(L"local text = string.rep('long text ', 104858)\n"
                                     L"local t0 = now()\n"
                                     L"_gdi:drawText(1, text, 0, 0, 200, 120, 17, 0xFFFFFFFF)\n"
                                     L"local width = _gdi:getTextWidth(1, text)\n"
                                     L"local short = _gdi:getTextWidth(1, string.sub(text, 1, 4096))\n"
                                     L"return string.format('%s %d', tostring(width == short), now() - t0)");
    EXPECT_EQ(result.substr(0, 5), L"true ") << result;
    EXPECT_LT(std::stoi(result.substr(5)), 5000) << result;
    int cuts = 0;
    for (const std::wstring& line : mLog.Texts(false))
        cuts += line.find(L"[GDI] A text of 1048580 characters is cut to 4096") != std::wstring::npos ? 1 : 0;
    EXPECT_EQ(cuts, 1);
}

TEST_F(GdiHostile, EveryMemberSurvivesHostileArgumentsAndLeavesNothingBehind)
{
    std::wstring report = RunInFrame(L"return gdiRun{full = true}");
    EXPECT_EQ(report, L"");
    std::wcout << L"slowest call: " << Run(L"return hostile.slowest") << std::endl;

    // The repeated runs leave out the members that add a font or an image to
    // _gdi: fresh renderers take them, and go with their proxies.
    const wchar_t* repeated = LR"(
        local methods = {}
        for _, m in ipairs(gdiSpec.methods) do
            if m[1] ~= 'loadFont' and m[1] ~= 'loadImage' then methods[#methods + 1] = m end
        end
        return gdiRun{methods = methods, repeats = %d, round = function()
            local r = _GDI()
            r:loadFont('Arial', 14) r:loadFont(nil, 2^31) r:loadImage('green.bmp') r:loadImage('CON')
            r:loadImage(string.rep('a', 4096)) r:loadFont({}, -1)
        end})";
    wchar_t warmUp[2048];
    swprintf(warmUp, 2048, repeated, 2);
    RunInFrame(warmUp);
    mManager->CollectGarbage();
    size_t blocks = HeapUse::ProcessHeapBlocks();
    HandleCounts handles = HandleCounts::Take();
    wchar_t many[2048];
    swprintf(many, 2048, repeated, 1000);
    EXPECT_EQ(RunInFrame(many), L"");
    mManager->CollectGarbage();
    EXPECT_LT(HeapUse::ProcessHeapBlocks(), blocks + 20);
    HandleCounts after = HandleCounts::Take();
    EXPECT_LE(after.mGdi, handles.mGdi);
    EXPECT_LE(after.mWindows, handles.mWindows);
}

} // namespace
