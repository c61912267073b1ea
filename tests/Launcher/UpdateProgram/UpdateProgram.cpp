// A launcher-like program for the self-update tests, built from the
// launcher's own start-up jobs:
//   UpdateProgram.exe --app <name> --md5 <url> --mc <url> --log <file> [/copy P | /delete T]
// It enters the data folder of <name>, shows the copying dialog (frame 6)
// and runs the run mode that its command line names: /copy P copies itself
// over P and restarts it, /delete T deletes T, anything else checks for a
// newer program. It accepts the signers of the build (the test signer among
// them). Each run appends "<mode> <exit state>" to the log file.
#include <windows.h>
#include <shellapi.h>

#include <string>

#include "Launcher/Window/FrameWindow.h"
#include "Launcher/Install/InstallJobs.h"
#include "Launcher/App/MicroClient.h"
#include "Launcher/App/RunState.h"
#include "Platform/MainThread.h"

using namespace Tavro;

namespace
{

void AppendLog(const std::wstring& path, const std::wstring& line)
{
    HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    std::string text(line.begin(), line.end());
    text += "\n";
    DWORD written = 0;
    WriteFile(file, text.data(), (DWORD) text.size(), &written, nullptr);
    CloseHandle(file);
}

} // namespace

int main()
{
    int count = 0;
    wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
    std::wstring app, md5, mc, log, mode = L"check", path;
    for (int i = 1; i + 1 < count; i += 2)
    {
        std::wstring key = words[i], value = words[i + 1];
        if (key == L"--app") app = value;
        else if (key == L"--md5") md5 = value;
        else if (key == L"--mc") mc = value;
        else if (key == L"--log") log = value;
        else if (key == L"/copy" || key == L"/delete") { mode = key.substr(1); path = value; }
    }
    if (app.empty() || log.empty())
        return 1;
    RecordMainThread();

    MicroClient client;
    client.mInstallSettings.mAppName = String(app.c_str());
    client.mInstallSettings.mTitle = String(app.c_str());
    client.mInstallSettings.mFileName = String(L"tavroupd");
    std::wstring pass = L"--app " + app + L" --md5 " + md5 + L" --mc " + mc + L" --log " + log;
    client.mInstallSettings.mPassArgs = String(pass.c_str());
    client.mInstallSettings.mMcMd5URL = String(md5.c_str());
    client.mInstallSettings.mMcURL = String(mc.c_str());
    client.EnterDataFolder();

    FrameWindow* dialog = new FrameWindow(6);
    if (!dialog->Create(StringPtr(L"copying"), 0, 0, FrameWindow::_KIND_POPUP, 325, 149))
    {
        delete dialog;
        AppendLog(log, mode + L" nodialog");
        return 2;
    }
    bool handedOver = false;
    if (mode == L"copy")
        handedOver = CopyAndRestart(client.mInstallSettings, StringPtr(path.c_str()));
    else if (mode == L"delete")
        DeleteFileWithMessages(client.mInstallSettings, StringPtr(path.c_str()));
    else
        handedOver = CheckSelfUpgrade(client.mInstallSettings, dialog, true, nullptr);
    // The exit state that the launcher's start-up sets for that result.
    AppendLog(log, mode + L" " + std::to_wstring(handedOver ? _EXIT_HANDOVER : _EXIT_RUN));
    return 0;
}
