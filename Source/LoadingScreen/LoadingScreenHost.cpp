// The loader with its loading screen.
#include "LoadingScreen/LoadingScreenHost.h"

#include "Common/GameParams.h"
#include "Common/Log.h"
#include "Common/MemBuffer.h"
#include "Common/OwnFiles.h"
#include "Common/Variable.h"
#include "LoadingScreen/Screens/FlashMovieHost.h"
#include "LoadingScreen/Screens/RendererGdi.h"
#include "LoadingScreen/Screens/ScreenResources.h"
#include "Script/LuaScriptManager.h"

using namespace Tavro;

namespace
{

// The library has one script manager, used by one thread: one loader at a
// time may draw its screen with it. Set while a loader holds it.
volatile LONG sGdiScreenTaken = 0;

} // namespace

LoadingScreenHost::LoadingScreenHost(int mode, HWND hostWindow)
    : Tavro3DLoader(mode, hostWindow), mRenderer(_null), mFlashHost(_null), mHoldsScriptManager(_false)
{
    CreateScreen();
}

LoadingScreenHost::~LoadingScreenHost()
{
    ReleaseScreen();
}

void LoadingScreenHost::CreateScreen()
{
    mFlashHost = new FlashMovieHost(this);
    if (!mFlashHost->IsControlCreated())
    {
        delete mFlashHost;
        mFlashHost = _null;
        CreateGdiScreen();
        return;
    }
    if (!mFlashHost->LoadMovie(OwnFile::Name(OwnFile::_LOADER_MOVIE)))
        mFlashHost->LoadMovie(OwnFile::Name(OwnFile::_LOADING_MOVIE));
    PassOnScreenSettings();
}

void LoadingScreenHost::PassOnScreenSettings()
{
    if (mFlashHost == _null)
        return;
    // Taken first: a setting may reach the movie or let the screen go.
    Array<ScreenSetting> settings = mFlashHost->TakeSettings();
    for (_dword i = 0; i < settings.GetLength(); i++)
        Setup(settings[i].mKey, settings[i].mValue);
}

void LoadingScreenHost::CreateGdiScreen()
{
    if (InterlockedCompareExchange(&sGdiScreenTaken, 1, 0) != 0)
    {
        LogTrace(L"[Loader] The script manager draws another loader's screen: this loader shows none");
        return;
    }
    mHoldsScriptManager = _true;
    LuaScriptManager* manager = LuaScriptManager::CreateInstance();
    Tavro3DRenderer_GDI::RegisterScriptClass(manager);
    manager->Start();
    mRenderer = new Tavro3DRenderer_GDI(this);
    // Published as the script global "_gdi", yet owned here: pushing it hands
    // it to the script, and the count keeps the collector from deleting it.
    // ReleaseScreen deletes it, which unbinds its proxy.
    Variable object(StringPtr(L"_gdi"), _TYPE_OBJECT);
    object.mValue.mObject = mRenderer;
    manager->SetValue(_null, "_gdi", object);
    manager->AddObjectRef(mRenderer);

    MemBuffer script;
    if (LoadResourceOrFile(script, OwnFile::Name(OwnFile::_GDI_SCRIPT)) ||
        LoadResourceOrFile(script, OwnFile::Name(OwnFile::_SCREEN_SCRIPT)))
        manager->RunBuffer(script, _RESULT_DISCARD);
}

bool LoadingScreenHost::Message(const LoaderMessageRecord& record)
{
    if (!EngineShown() && record.mMessage == WM_SIZE && mFlashHost != _null)
        mFlashHost->Resize(LOWORD(record.mLParam), HIWORD(record.mLParam));
    return Tavro3DLoader::Message(record);
}

void LoadingScreenHost::Update(_dword elapsed)
{
    Tavro3DLoader::Update(elapsed);
    if (EngineShown())
        return;
    if (mFlashHost != _null)
    {
        mFlashHost->Poll();
        PassOnScreenSettings();
    }
    else if (mRenderer != _null)
        mRenderer->Update(elapsed);
}

void LoadingScreenHost::Render()
{
    if (EngineShown())
        Tavro3DLoader::Render();
    else if (mRenderer != _null)
        mRenderer->Render();
}

void LoadingScreenHost::SetLoaderVariables(StringPtr value)
{
    Array<String> parts;
    GameParam::SplitList(value, parts);
    for (_dword i = 0; i + 1 < parts.GetLength(); i += 2)
        if (mFlashHost != _null)
            mFlashHost->SetVariable(parts[i], parts[i + 1]);
}

void LoadingScreenHost::Setup(StringPtr key, StringPtr value)
{
    if (key.EqualsNoCase(GameParam::_LOADERVAR))
        SetLoaderVariables(value);
    else if (key.EqualsNoCase(GameParam::_SERVERDATA) && mFlashHost != _null)
        mFlashHost->SetVariable(L"ServerData", value);
    else
        Tavro3DLoader::Setup(key, value);
}

void LoadingScreenHost::ReleaseScreen()
{
    delete mFlashHost;
    mFlashHost = _null;
    if (mRenderer != _null && LuaScriptManager::sInstance != _null)
    {
        // The script's proxy is unbound first, so nothing in the script
        // reaches the renderer any more; then its owner deletes it.
        LuaScriptManager::sInstance->ReleaseObjectRef(mRenderer);
        LuaScriptManager::sInstance->UnregisterObject(mRenderer);
    }
    delete mRenderer;
    mRenderer = _null;
    if (!mHoldsScriptManager)
        return;
    if (LuaScriptManager::sInstance != _null)
    {
        LuaScriptManager::sInstance->Stop();
        delete LuaScriptManager::sInstance;
    }
    mHoldsScriptManager = _false;
    InterlockedExchange(&sGdiScreenTaken, 0);
}
