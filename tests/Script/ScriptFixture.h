// A script manager per test, with helpers to run script text and to read
// values back.
#pragma once

#include <gtest/gtest.h>
#include <lua.hpp>

#include <string>

#include "Common/Variable.h"
#include "Script/LuaScriptManager.h"

class ScriptTest : public testing::Test
{
protected:
    void SetUp() override
    {
        mManager = new Tavro::LuaScriptManager();
        L = mManager->GetState();
        // Objects bind only to registered classes.
        mManager->BeginClass("Counted", nullptr);
        mManager->EndClass();
    }
    void TearDown() override
    {
        delete mManager;
        mManager = nullptr;
    }

    // Runs text; true when it ran without error.
    bool Run(const wchar_t* text, int mode = Tavro::_RESULT_DISCARD)
    {
        mManager->RunText(Tavro::StringPtr(text), Tavro::StringPtr(L"test.lua"), mode);
        return LastError().empty();
    }

    // The value of a script expression as a Variable.
    Tavro::Variable Eval(const std::wstring& expression)
    {
        std::wstring text = L"return " + expression;
        return mManager->RunText(Tavro::StringPtr(text.c_str()), Tavro::StringPtr(L"eval"),
                                 Tavro::_RESULT_VARIABLE);
    }

    std::wstring EvalText(const std::wstring& expression)
    {
        Tavro::Variable value = Eval(L"tostring(" + expression + L")");
        return value.GetString().Get();
    }

    std::wstring LastError()
    {
        Tavro::String text;
        mManager->GetLastError(text);
        return text.Get();
    }

    // Registers a native function under a global name, with an optional
    // light upvalue (the key BeginCall hands back).
    void Register(const char* name, lua_CFunction function, void* upvalue = nullptr)
    {
        lua_pushlightuserdata(L, upvalue);
        lua_pushcclosure(L, function, 1);
        lua_setglobal(L, name);
    }

    Tavro::LuaScriptManager* mManager = nullptr;
    lua_State* L = nullptr;
};

// A bound object that counts its instances and records its deletion.
class CountedObject : public Tavro::ScriptObject
{
public:
    explicit CountedObject(const char* typeName = "Counted") : Tavro::ScriptObject(typeName) { sLive++; }
    ~CountedObject() override { sLive--; }
    static int sLive;
};
