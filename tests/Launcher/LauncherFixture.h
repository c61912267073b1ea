// Test helper: the launcher's application record, a launcher window record
// and a script manager with the _Launcher and _LauncherButton classes and the
// global _launcher, as start-up makes them, for the tests of the script
// object. The test program carries the resources of LauncherFixture.rc.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "Common/MemBuffer.h"
#include "Common/Variable.h"
#include "Launcher/App/LauncherMessages.h"
#include "Launcher/Window/LauncherWindow.h"
#include "Launcher/App/MicroClient.h"
#include "Launcher/ScriptObject/TavroLauncher.h"
#include "Platform/FileSystem.h"
#include "Script/LuaScriptManager.h"
#include "Support/FileBytes.h"
#include "Support/TempFolder.h"

class LauncherTest : public testing::Test
{
protected:
    void SetUp() override
    {
        mClient = new Tavro::MicroClient();
        mWindow = new Tavro::LauncherWindow();
        mClient->mMainWindow = mWindow;
        mManager = new Tavro::LuaScriptManager();
        Tavro::TavroLauncher::RegisterClass(mManager);
        Tavro::TavroLauncherButton::RegisterClass(mManager);
        mManager->CreateGlobalObject("_launcher", "_Launcher");
        mManager->Start();
    }
    void TearDown() override
    {
        delete mManager;
        mManager = nullptr;
        delete mClient;
        mClient = nullptr;
        delete mWindow;
        mWindow = nullptr;
    }

    // Runs script text; true when it ran without error.
    bool Run(const std::wstring& text)
    {
        mManager->RunText(Tavro::StringPtr(text.c_str()), Tavro::StringPtr(L"test.lua"), Tavro::_RESULT_DISCARD);
        return LastError().empty();
    }

    // The text form of a script expression.
    std::wstring Text(const std::wstring& expression)
    {
        std::wstring text = L"return tostring(" + expression + L")";
        Tavro::Variable value = mManager->RunText(Tavro::StringPtr(text.c_str()), Tavro::StringPtr(L"eval"),
                                                  Tavro::_RESULT_VARIABLE);
        return value.GetString().Get();
    }

    std::wstring LastError()
    {
        Tavro::String text;
        mManager->GetLastError(text);
        return text.Get();
    }

    static std::wstring Str(const Tavro::String& text) { return text.Get(); }

    Tavro::MicroClient* mClient = nullptr;
    Tavro::LauncherWindow* mWindow = nullptr;
    Tavro::LuaScriptManager* mManager = nullptr;
};

using TavroTest::ReadBytes;
using TavroTest::TempFolder;

inline bool WriteBytes(const std::wstring& path, const std::string& bytes)
{
    return Tavro::SaveFile(Tavro::StringPtr(path.c_str()), bytes.data(), (Tavro::_dword) bytes.size());
}

// The bytes of one of the test program's own resources.
inline std::string ReadBytesOfResource(const wchar_t* name)
{
    Tavro::MemBuffer buffer;
    if (!Tavro::LoadResourceFile(Tavro::StringPtr(name), buffer))
        return "<missing>";
    return std::string((const char*) buffer.GetData(), buffer.GetSize());
}
