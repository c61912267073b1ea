// Start-up and shutdown of the launcher program.
#include "Launcher/Program/StartUp.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <lua.hpp>
#include <stdlib.h>

#include "Common/Compression.h"
#include "Common/Kernel.h"
#include "Common/Log.h"
#include "Common/MemBuffer.h"
#include "Common/OwnFiles.h"
#include "Common/Path.h"
#include "Common/StringEncoding.h"
#include "Common/StringFormatter.h"
#include "Common/TextReader.h"
#include "Launcher/App/BossKey.h"
#include "Launcher/Browser/BrowserHost.h"
#include "Launcher/Window/FrameWindow.h"
#include "Launcher/Install/InstallJobs.h"
#include "Launcher/App/LauncherMessages.h"
#include "Launcher/Window/LauncherWindow.h"
#include "Launcher/Loader/LoaderHost.h"
#include "Launcher/Window/MainWindow.h"
#include "Launcher/Browser/MessageLoop.h"
#include "Launcher/App/MicroClient.h"
#include "Launcher/Net/NetworkJobs.h"
#include "Launcher/App/PageCallbacks.h"
#include "Launcher/App/PopupPages.h"
#include "Launcher/Window/SkinDrawing.h"
#include "Launcher/Program/StageLoop.h"
#include "Launcher/ScriptObject/TavroLauncher.h"
#include "Launcher/Browser/WebWindow.h"
#include "Platform/Desktop.h"
#include "Platform/DynamicLibrary.h"
#include "Platform/FileSystem.h"
#include "Platform/LogFile.h"
#include "Platform/SystemInfo.h"
#include "Script/LuaScriptManager.h"

namespace Tavro
{

namespace
{

// Progress of the copying dialog's bar while a copy or a deletion runs.
const float _COPY_PROGRESS   = 0.95f;
const float _DELETE_PROGRESS = 0.99f;

const _dword _COPY_FRAME = 6;
const _dword _PLUGIN_FRAME = 4;

// The stage loop's and the loader host's operations as the message hooks
// call them.
void ChooseLoaderNow()
{
    ChooseLoader(0);
}

void UnloadLoader()
{
    LoaderHost::sInstance.Unload();
}

bool ForwardToLoader(UINT message, WPARAM wParam, LPARAM lParam)
{
    return LoaderHost::sInstance.ForwardMessage(message, wParam, lParam) != 0;
}

bool IsLoaderLoaded()
{
    return LoaderHost::sInstance.IsLoaded();
}

bool PollRemoteLoader()
{
    return LoaderHost::sInstance.PollRemoteLoader();
}

bool LoadLoader()
{
    return LoaderHost::sInstance.Load();
}

void PaintLoader()
{
    LoaderHost::sInstance.Paint();
}

bool InitLoader(HWND gameWindow)
{
    return LoaderHost::sInstance.Init(gameWindow);
}

// A user button's id is its script object.
void ClickUserButton(uintptr_t id)
{
    reinterpret_cast<TavroLauncherButton*>(id)->Click();
}

// Step 7 of start-up: the hooks of the windows' records, the launcher's
// message handlers and the page handlers of the script's pages.
void InstallHooks()
{
    MainWindow::sRecord.mOnCreate = &LoaderHost::OnGameWindowCreated;
    MainWindow::sRecord.mOnDestroy = &LoaderHost::OnGameWindowDestroyed;

    sLauncherCalls = LauncherCalls();
    sLauncherCalls.mForwardMessage = &ForwardToLoader;
    sLauncherCalls.mIsLoaderLoaded = &IsLoaderLoaded;
    sLauncherCalls.mPollRemoteLoader = &PollRemoteLoader;
    sLauncherCalls.mLoadLoader = &LoadLoader;
    sLauncherCalls.mPaintLoader = &PaintLoader;
    sLauncherCalls.mInitLoader = &InitLoader;
    sLauncherCalls.mChooseLoader = &ChooseLoaderNow;
    sLauncherCalls.mUnloadLoader = &UnloadLoader;
    sLauncherCalls.mRunLocalStage = &RunLocalStage;
    sLauncherCalls.mOnDocumentReady = &WebWindowCallbacks::OnDocumentReady;
    sLauncherCalls.mOnPageNavigate = &WebWindowCallbacks::OnLoad;
    sLauncherCalls.mOnPageComplete = &WebWindowCallbacks::OnNavigateComplete;
    sLauncherCalls.mClickUserButton = &ClickUserButton;
    sLauncherCalls.mAsk = &MessageBoxW;
    LauncherMessages::InstallHooks();
}

// A launch script from the program's resources, else from the current
// directory; false when there is none.
bool LoadLaunchScript(const wchar_t* name, MemBuffer& buffer)
{
    if (LoadResourceFile(StringPtr(name), buffer))
        return _true;
    return LoadFile(StringPtr(name), buffer);
}

void RunLaunchScripts(IScriptManager* manager)
{
    MemBuffer config;
    if (LoadLaunchScript(OwnFile::Name(OwnFile::_CONFIG_SCRIPT), config))
        manager->RunBuffer(config, _RESULT_DISCARD);
    MemBuffer launcher;
    if (LoadLaunchScript(OwnFile::Name(OwnFile::_LAUNCH_SCRIPT), launcher) && Compression::DecompressBuffer(launcher))
        manager->RunBuffer(launcher, _RESULT_DISCARD);
}

IScriptManager* StartScriptHost()
{
    Kernel* kernel = Kernel::GetInstance();
    if (kernel->mScriptManager == _null)
        LuaScriptManager::CreateInstance();
    IScriptManager* manager = kernel->mScriptManager;
    TavroLauncher::RegisterClass(manager);
    TavroLauncherButton::RegisterClass(manager);
    manager->CreateGlobalObject("_launcher", "_Launcher");
    manager->AddMethod("_info", _null, &ScriptLog, _false);
    manager->AddMethod("print", _null, &ScriptLog, _false);
    manager->Start();
    return manager;
}

void StopScriptHost()
{
    IScriptManager* manager = Kernel::GetInstance()->mScriptManager;
    if (manager == _null)
        return;
    manager->Stop();
    delete manager;
}

// The start-up timeline: while the log files are open, each step of the
// start is logged with its time since the process was created, so that a
// slow start shows where the time went.
bool sTimeline = _false;

// Milliseconds since the process was created; 0 when the system cannot say.
unsigned long long SinceProcessStart()
{
    FILETIME created, exited, kernel, user, now;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
        return 0;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER from, to;
    from.LowPart = created.dwLowDateTime;
    from.HighPart = created.dwHighDateTime;
    to.LowPart = now.dwLowDateTime;
    to.HighPart = now.dwHighDateTime;
    // File times count 100 ns.
    return to.QuadPart > from.QuadPart ? (to.QuadPart - from.QuadPart) / 10000 : 0;
}

// entered: the milliseconds at which the program's own code began.
void OpenLogsWhenAsked(const McConfig& config, StringPtr tavroFolder, unsigned long long entered)
{
    if (!config.mLog || IsDebuggerAttached())
        return;
    String name = StringFormatter::Format(L"mc%d", (int) GetCurrentProcessId());
    OpenLogFiles(StringPtr(name), tavroFolder, StringPtr());
    sTimeline = _true;
    LogTrace(L"[MC] Start-up: program entered at +%llu ms", entered);
    MarkStartStep(L"log files open");
}

void SetCopyProgress(MicroClient* client, float value)
{
    FrameWindow* frame = client->mFrames[_COPY_FRAME];
    if (frame == _null)
        return;
    if (frame->mProgressBars.GetLength() != 0)
        frame->SetProgress(frame->mProgressBars[0].mId, value);
}

bool SweepFile(StringPtr relativePath, StringPtr rootFolder, void* context)
{
    DeleteLeftoverDataFileCallback(rootFolder, relativePath, *static_cast<const StringPtr*>(context));
    return _true;
}

bool IsHandedOver()
{
    return sExitState == _EXIT_HANDOVER;
}

// Step 14: the job of the run mode that the launch script chose.
void RunStartUpJob(MicroClient* client, const McConfig& config)
{
    const InstallSettings& settings = client->mInstallSettings;
    FrameWindow* dialog = client->mFrames[_COPY_FRAME];
    bool handedOver = _false;
    switch (client->mRunMode)
    {
    case MicroClient::_RUN_COPY: handedOver = CopyAndRestart(settings, StringPtr(client->mRunModePath)); break;
    case MicroClient::_RUN_DELETE: DeleteFileWithMessages(settings, StringPtr(client->mRunModePath)); break;
    case MicroClient::_RUN_NORMAL:
        handedOver = CheckSelfUpgrade(settings, dialog, !config.mNoAutoUpgrade, &IsHandedOver);
        break;
    default: break;
    }
    if (handedOver)
        sExitState = _EXIT_HANDOVER;
}

// Step 17: the frame stage's first page.
void PrepareFrameStage(MicroClient* client)
{
    FrameWindow* frame = client->mFrames[0];
    if (frame != _null && frame->mWindow != _null)
    {
        SetWindowBigIcon(frame->mWindow);
        SetWindowTextW(frame->mWindow, client->mInstallSettings.mTitle.Get());
    }
    WebWindow* page = client->FindDefaultPage();
    if (page != _null)
        NavigateBrowser(page->mSite, client->mPageURL.Get());
    if (!client->mHallURL.IsEmpty())
        NetworkJobs::sInstance.DownloadHall(StringPtr(client->mHallURL),
                                            StringPtr(OwnFile::Name(OwnFile::_HALL_PROGRAM)));
}

// COM on the UI thread, started once by the start-up for the whole run (see
// StartCom).
bool sComStarted = _false;

// The launch script's image decoder, the shortcuts and the pages each start
// COM for themselves and end it again; the thread's apartment, made anew
// and torn down at each, cost 2 to 3 ms every time before the first page.
// Started once here, it stays until the shutdown: their own calls only count.
void StartCom()
{
    // S_FALSE too: the count went up.
    sComStarted = SUCCEEDED(CoInitializeEx(_null, COINIT_APARTMENTTHREADED));
}

void EndCom()
{
    if (sComStarted)
        CoUninitialize();
    sComStarted = _false;
}

void Shutdown(MicroClient* client)
{
    LauncherWindow* launcher = client->mMainWindow;
    if (launcher != _null && launcher->mWindow != _null)
    {
        HWND window = launcher->mWindow;
        RemoveTrayIcon(window);
        UnregisterHotKey(window, 0);
        if (launcher->mOnDestroy != _null)
            launcher->mOnDestroy(window);
        DestroyWindow(window);
        launcher->mWindow = _null;
        // The window's end posts a quit message of its own; it must not end
        // the plug-in dialog's loop below.
        MSG quit;
        while (PeekMessageW(&quit, _null, WM_QUIT, WM_QUIT, PM_REMOVE))
        {
        }
    }

    if (sGamePage != _null)
    {
        bool listed = _false;
        for (_dword i = 0; i < client->mPages.GetLength(); i++)
            listed = listed || client->mPages[i].mPage == sGamePage;
        if (listed)
            client->RemovePage(sGamePage->mWindow);
        else
            WebWindow::Destroy(sGamePage);
        sGamePage = _null;
    }
    client->DestroyPages();

    FrameWindow* pluginDialog = client->mFrames[_PLUGIN_FRAME];
    FrameWindow* frame = client->mFrames[0];
    if ((!client->IsBrowserPluginInstalled() || !client->IsActiveXPluginInstalled()) && sExitState == _EXIT_USER &&
        pluginDialog != _null && pluginDialog->mWindow != _null)
    {
        ShowWindow(pluginDialog->mWindow, SW_SHOW);
        UpdateWindow(pluginDialog->mWindow);
        RunMessageLoop(frame != _null ? frame->mWindow : _null, _null, _true);
    }

    if (frame != _null && frame->mWindow != _null)
    {
        HWND window = frame->mWindow;
        frame->mWindow = _null;
        DestroyWindow(window);
    }

    DestroyPopups();

    StopScriptHost();
    client->CreateQuickLaunchShortcut(StringPtr());
    EndCom();
    CoUninitialize();
}

void Abort(MicroClient* client)
{
    delete client->mFrames[0];
    client->mFrames[0] = _null;
    StopScriptHost();
    client->CreateQuickLaunchShortcut(StringPtr());
    EndCom();
}

} // namespace

void MarkStartStep(const wchar_t* step)
{
    if (sTimeline)
        LogTrace(L"[MC] Start-up: %ls at +%llu ms", step, SinceProcessStart());
}

void EndStartTimeline(const wchar_t* lastStep)
{
    MarkStartStep(lastStep);
    sTimeline = _false;
}

String ReadCommandLine(const wchar_t* fullCommandLine)
{
    const wchar_t* text = fullCommandLine != _null ? fullCommandLine : L"";
    // The program's name: up to the closing quote, or to the first blank.
    if (*text == L'"')
    {
        text++;
        while (*text != 0 && *text != L'"')
            text++;
        if (*text == L'"')
            text++;
    }
    else
        while (*text != 0 && *text != L' ' && *text != L'\t')
            text++;
    while (*text == L' ' || *text == L'\t')
        text++;
    return String(text, (_dword) wcsnlen(text, _COMMAND_LINE_CHARS));
}

String ReadFirstArgument(StringPtr commandLine)
{
    // The system's splitter reads its first word as a program name, by other
    // rules: a stand-in name goes first.
    String line = String::ConcatToText(L"x ", String(commandLine));
    int count = 0;
    wchar_t** words = CommandLineToArgvW(line.Get(), &count);
    if (words == _null)
        return String();
    String first(count > 1 ? words[1] : L"");
    LocalFree(words);
    return first;
}

McConfig ReadMcConfig(StringPtr path)
{
    McConfig config = {_false, _false};
    TextReader reader;
    if (!LoadFile(path, reader))
        return config;
    reader.DetectEncoding();
    String line;
    if (!reader.ReadLine(line))
        return config;
    config.mLog = StringPtr(line).FindText(StringPtr(L"mclog")) != (_dword) -1;
    config.mNoAutoUpgrade = StringPtr(line).FindText(StringPtr(L"noautoupgrade")) != (_dword) -1;
    return config;
}

int ScriptLog(lua_State* state)
{
    String text;
    int count = lua_gettop(state);
    for (int i = 1; i <= count; i++)
    {
        if (i > 1)
            text.AppendText(L", ");
        if (lua_type(state, i) != LUA_TSTRING)
            continue;
        size_t size = 0;
        const char* utf8 = lua_tolstring(state, i, &size);
        wchar_t* wide = StringEncoding::Utf8ToWide(_null, 0, utf8, (_dword) size);
        if (wide != _null)
        {
            text.AppendText(wide);
            free(wide);
        }
    }
    // Literal text: the script's own "%" signs are never a format.
    LogTrace(L"%ls", text.Get());
    return 0;
}

bool DeleteLeftoverDataFileCallback(StringPtr folder, StringPtr fileName, StringPtr stem)
{
    // An empty stem would match every pack, the main pack included.
    if (stem.Length() == 0)
        return _false;
    String extension = Path::GetExtension(fileName);
    String name = Path::RemoveExtension(fileName);
    if (!StringPtr(name).StartsWith(stem, _false))
        return _false;
    String lowered = extension;
    lowered.ToLowerAscii();
    if (StringPtr(lowered).FindText(StringPtr(L"tod")) == (_dword) -1)
        return _false;
    if (extension.Length() <= 3 && name.Length() <= stem.Length())
        return _false;
    String path = StringFormatter::Format(L"%ls\\%ls", folder.Get(), fileName.Get());
    return DeleteFileForced(StringPtr(path));
}

void DeleteLeftoverDataFiles(StringPtr folder, StringPtr stem)
{
    EnumerateFiles(folder, _false, &SweepFile, &stem);
}

_dword SweepStaleTemporaries(StringPtr dataFolder, StringPtr moduleFolder)
{
    _dword swept = SweepStaleTemporaryFiles(dataFolder, _STALE_TEMPORARY_AGE);
    String data(dataFolder);
    String module(moduleFolder);
    data.TrimRightChar(L'\\');
    module.TrimRightChar(L'\\');
    if (!module.IsEmpty() && !StringPtr(module).EqualsNoCase(StringPtr(data)))
        swept += SweepStaleTemporaryFiles(StringPtr(module), _STALE_TEMPORARY_AGE);
    if (swept != 0)
        LogTrace(L"[MC] Stale temporary files deleted : %u", swept);
    return swept;
}

int RunLauncher(LauncherWindow* launcher)
{
    MicroClient* client = MicroClient::GetSingleton();
    if (client == _null || launcher == _null)
        return 0;
    unsigned long long entered = SinceProcessStart();
    // Before anything loads a library: never from the current directory.
    bool searchRestricted = RestrictLibrarySearch();

    // 1. The command line and the program's own names.
    client->mCmd = ReadCommandLine(GetCommandLineW());
    client->mCmdArg = ReadFirstArgument(StringPtr(client->mCmd));
    client->mStartFolder = GetCurrentFolder();
    String modulePath = GetModulePath();
    client->mExeName.Assign(Path::GetNamePart(StringPtr(modulePath)));
    sModuleFolder = Path::GetDirectory(StringPtr(modulePath), _true);

    // 2. "mc.cfg" in the profile's tavro folder.
    String tavroFolder = StringFormatter::Format(L"%ls\\tavro", GetUserProfileFolder().Get());
    String mcConfig = StringFormatter::Format(L"%ls\\%ls", tavroFolder.Get(), OwnFile::Name(OwnFile::_MC_CONFIG));
    McConfig config = ReadMcConfig(StringPtr(mcConfig));
    OpenLogsWhenAsked(config, StringPtr(tavroFolder), entered);
    LogTrace(searchRestricted ? L"[MC] Library search: system folder"
                              : L"[MC] Library search: without the current folder");

    // 3 to 7. The script host, the environment, frame window 0 and the hooks.
    client->mMainWindow = launcher;
    IScriptManager* manager = StartScriptHost();
    MarkStartStep(L"script host started");
    SetEnvironmentNumber(StringPtr(L"[MICRO-CLIENT]"), 1);
    SetEnvironmentNumber(StringPtr(L"[TAVRO-3D]"), 0);
    FrameWindow* frame = new FrameWindow(0);
    if (frame->Create(StringPtr(client->mInstallSettings.mTitle), 0, 0, FrameWindow::_KIND_LAYERED, 800, 600))
        client->mFrames[0] = frame;
    else
        delete frame;
    InstallHooks();
    MarkStartStep(L"script host and frame window 0 ready");

    // 8. The launch script.
    StartCom();
    SkinDrawing::BeginImageReuse();
    MarkStartStep(L"image decoder ready");
    RunLaunchScripts(manager);
    SkinDrawing::EndImageReuse();
    MarkStartStep(L"launch script done");

    // 9. The copying dialog while a copy or a deletion runs.
    FrameWindow* copyDialog = client->mFrames[_COPY_FRAME];
    if (copyDialog != _null && copyDialog->mWindow != _null)
    {
        ShowWindow(copyDialog->mWindow, SW_SHOW);
        UpdateWindow(copyDialog->mWindow);
        if (client->mRunMode == MicroClient::_RUN_COPY)
            SetCopyProgress(client, _COPY_PROGRESS);
        else if (client->mRunMode == MicroClient::_RUN_DELETE)
            SetCopyProgress(client, _DELETE_PROGRESS);
    }

    // 10. The data folder.
    LogTrace(L"[MC] File path: %ls", modulePath.Get());
    String dataFolder = client->EnterDataFolder();
    LogTrace(L"[MC] Current working folder: %ls", GetCurrentFolder().Get());
    SweepStaleTemporaries(StringPtr(dataFolder), StringPtr(sModuleFolder));
    MarkStartStep(L"data folder entered");

    // 11. Installation or uninstallation.
    if (InstallOrUninstall(client->mInstallSettings, &MarkStartStep))
        sExitState = _EXIT_HANDOVER;
    MarkStartStep(L"installation done");

    // 12. The script asked to stop here.
    if (client->mAbort)
    {
        Abort(client);
        return 0;
    }

    // 13. Leftover temporary packs.
    DeleteLeftoverDataFiles(StringPtr(dataFolder), StringPtr(client->mInstallSettings.mResName));

    // 14. By run mode: the self-update check, copy-and-restart, or deleting
    // the old file; not after an uninstallation that handed over already.
    if (sExitState == _EXIT_RUN)
        RunStartUpJob(client, config);
    MarkStartStep(L"run-mode job done");

    if (sExitState == _EXIT_RUN)
    {
        // 16. The report, the copy job and the boss-key record.
        NetworkJobs::sInstance.SendReport(StringPtr(client->mReportURL));
        RunCopyJob(client->mInstallSettings, client->mFrames[_COPY_FRAME]);
        ReadBossKeyConfig();
        MarkStartStep(L"report, copy job and boss key done");

        // 17. The frame stage's first page.
        if (client->mStage == MicroClient::_STAGE_FRAME)
            PrepareFrameStage(client);
        MarkStartStep(L"first page asked for");

        // 18. The copying dialog has done its part.
        copyDialog = client->mFrames[_COPY_FRAME];
        if (copyDialog != _null)
        {
            SetCopyProgress(client, 1.0f);
            SleepEx(50, TRUE);
            delete copyDialog;
            client->mFrames[_COPY_FRAME] = _null;
        }

        // 19. The stages.
        if (sExitState == _EXIT_RUN)
            RunStageLoop();
    }

    Shutdown(client);
    return 0;
}

} // namespace Tavro
