// The script host as the loading-screen library builds it: thunks reach
// members through that library's own manager (LuaScriptManager::sInstance).
#include <gtest/gtest.h>
#include <lua.hpp>

#include "Script/LuaScriptManager.h"
#include "Script/ScriptThunk.h"

static_assert(TAVRO_LOADING_SCREEN, "this program tests the loading-screen build");

using namespace Tavro;

namespace
{

// Sums the arguments that script calls to render pass in, so render(3) followed by render(4)
// leaves 7.
int sRendered = 0;

class Screen : public ScriptObject
{
public:
    // "_GDI" is the class the test opens with BeginClass before adding the thunks, so a Screen
    // bound to script finds the w, bgColor and fillRect members.
    Screen() : ScriptObject("_GDI"), mColor(0) {}
    int GetWidth() { return 640; }
    _dword GetColor() { return mColor; }
    void SetColor(_dword color) { mColor = color; }
    // With the test's call fillRect(1, 2, 3, 4, 0xF0), the sum is 10, and 10 XOR 0xF0 is the
    // colour the test checks afterwards.
    void FillRect(int x, int y, int w, int h, _dword color) { mColor = (_dword) (x + y + w + h) ^ color; }
    _dword mColor;
};

void Render()
{
    // A plain function receives no state or object: it reads argument 0 through the static
    // instance that CreateInstance set.
    sRendered += LuaScriptManager::sInstance->GetArgInt(0);
}

} // namespace

TEST(ScriptLoader, MembersRunThroughTheLibrarysManager)
{
    LuaScriptManager* manager = LuaScriptManager::CreateInstance();
    // The thunks reach members through this manager, so it must be the one ScriptThunk reports
    // before any member is added.
    ASSERT_EQ(ScriptThunk::GetManager(), manager);
    manager->BeginClass("_GDI", nullptr);
    ScriptThunk::AddReadOnlyProperty<&Screen::GetWidth>(manager, "w");
    ScriptThunk::AddProperty<&Screen::GetColor, &Screen::SetColor>(manager, "bgColor");
    ScriptThunk::AddMethod<&Screen::FillRect>(manager, "fillRect");
    manager->EndClass();
    ScriptThunk::AddFunction(manager, "render", &Render);
    // Started only after every class and function is registered.
    manager->Start();

    Screen* screen = new Screen();
    Variable object(StringPtr(L"_gdi"), _TYPE_OBJECT);
    object.mValue.mObject = screen;
    manager->SetValue(nullptr, "_gdi", object);
    Variable result = manager->RunText(StringPtr(L"_gdi.bgColor = 0xFF00FF render(3) render(4)\n"
                                                 L"return _gdi.w .. ' ' .. _gdi.bgColor .. ' ' .. "
                                                 L"tostring(_gdi:fillRect(1, 2, 3, 4, 0xF0) == _gdi)"),
                                       StringPtr(L"loading-gdi.lua"), _RESULT_VARIABLE);
    // 0xFF00FF prints as 16711935. fillRect wraps a void member, yet the expected "true" shows
    // that the call hands back the object it was called on.
    EXPECT_STREQ(result.GetString().Get(), L"640 16711935 true");
    EXPECT_EQ(screen->mColor, (_dword) (10 ^ 0xF0));
    EXPECT_EQ(sRendered, 7);
    manager->Stop();
    delete manager;
    // Deleting the manager also clears the manager that the thunks use.
    EXPECT_EQ(ScriptThunk::GetManager(), nullptr);
    delete screen;
}
