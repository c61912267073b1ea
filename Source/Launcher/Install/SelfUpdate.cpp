// The self-update check of start-up and the copy job out of the browser's
// protected-mode store.
#include <windows.h>

#include "Common/Log.h"
#include "Common/OwnFiles.h"
#include "Common/Path.h"
#include "Common/StringFormatter.h"
#include "Launcher/Window/FrameWindow.h"
#include "Launcher/Install/InstallJobs.h"
#include "Launcher/Browser/MessageLoop.h"
#include "Launcher/Install/DataFolder.h"
#include "Launcher/Install/InstallSettings.h"
#include "Launcher/Net/NetworkJobs.h"
#include "Launcher/Loader/TrustSettings.h"
#include "Platform/FileSystem.h"
#include "Platform/HeldFile.h"
#include "Platform/Shell.h"
#include "Platform/SystemInfo.h"
#include "Platform/WorkerThread.h"

namespace Tavro
{

// CopyThreadProc sets it to 1 on each of its exits, and IsCopyDone reads it to end RunCopyJob's
// message loop; nothing here sets it back to 0.
volatile _byte sCopyDone = 0;

namespace
{

// The progress bar of the copying dialog.
const _dword _PROGRESS_BAR = 0;
// A finished download fills the bar to 0.9, and every exit of the check leaves it there.
const float _PROGRESS_DONE = 0.9f;

WorkerThread* sCopyThread = _null;
// The copying dialog of the self-update check in progress; null outside it.
FrameWindow* sProgressDialog = _null;

// Does nothing outside CheckSelfUpgrade, where sProgressDialog is null.
void SetDialogProgress(float value)
{
    if (sProgressDialog != _null)
        sProgressDialog->SetProgress(_PROGRESS_BAR, value);
}

String FileDigestText(StringPtr path)
{
    return ComputeFileMd5(path).ToHexString();
}

// Checks the downloaded launcher and hands over to it; true once it runs.
bool StartDownloadedLauncher(const InstallSettings& settings, StringPtr path, StringPtr expected)
{
    // The file is held from before its checks until the new launcher has
    // been started.
    HeldFile held;
    if (!held.Hold(path))
        return _false;
    String computed = FileDigestText(path);
    // A digest other than the one the MD5 text named means a broken or replaced download, which is
    // removed.
    if (!StringPtr(computed).Equals(expected))
    {
        LogFailure(L"[MC] MC download fail, md5 %ls mismatch %ls", expected.Get(), computed.Get());
        // Released first so the file can be deleted.
        held.Release();
        DeleteFileForced(path);
        return _false;
    }
    // The signer must be one of TrustSettings::ProgramSigners; a matching digest alone does not
    // start the file.
    if (!VerifyFileSigner(path, TrustSettings::ProgramSigners()))
    {
        LogFailure(L"[MC] MC download refused, untrusted signature: %ls", path.Get());
        held.Release();
        DeleteFileForced(path);
        return _false;
    }
    String command = StringFormatter::Format(L"\"%ls\"", path.Get());
    if (!settings.mPassArgs.IsEmpty())
    {
        command.AppendText(L" ");
        command.AppendString(settings.mPassArgs);
    }
    // With "/copy <this module>" the new launcher copies itself over this program through
    // CopyAndRestart, which then restarts it with /delete of the download.
    command.AppendText(L" /copy ");
    command.AppendString(GetModulePath());
    return RunProcess(StringPtr(command), StringPtr());
}

// One file of the copy job; false, logged, when it cannot be copied.
bool CopyJobFile(StringPtr from, const String& to)
{
    if (CopyFileTo(from, StringPtr(to)))
        return _true;
    LogFailure(L"[MC] Could not copy %ls to %ls", from.Get(), to.Get());
    return _false;
}

// a: the InstallSettings of the job.
bool CopyTask(WorkerThread*, uintptr_t a, uintptr_t)
{
    // CopyThreadProc's result is dropped; the worker reports only through sCopyDone.
    CopyThreadProc(*reinterpret_cast<const InstallSettings*>(a));
    return _false;
}

bool IsMcMd5Running(_dword)
{
    // True while the request runs, which keeps the message loop going.
    return !NetworkJobs::sInstance.IsMcMd5Done();
}

// The newest launcher's MD5 text ("" when none came); the dialog takes its
// messages while the request runs.
String DownloadMcMd5(const InstallSettings& settings, FrameWindow* dialog)
{
    NetworkJobs& jobs = NetworkJobs::sInstance;
    if (!jobs.StartMcMd5(StringPtr(settings.mMcMd5URL)))
        return String();
    RunMessageLoop(dialog->mWindow, &IsMcMd5Running, _true);
    return jobs.TakeMcMd5();
}

// The self-update check with its dialog in sProgressDialog.
bool CheckWithDialog(const InstallSettings& settings, FrameWindow* dialog, bool enabled, HandOverQuery handedOver)
{
    if (!enabled)
    {
        LogTrace(L"[MC] Upgrade disabled by local config");
        SetDialogProgress(_PROGRESS_DONE);
        return _false;
    }
    String expected = DownloadMcMd5(settings, dialog);
    expected.Trim(StringPtr(L" \t\r\n"));
    // The text becomes part of a file name: nothing but a digest is taken.
    if (!IsMd5Text(StringPtr(expected)))
    {
        LogTrace(L"[MC] Get mc md5 fail %ls", expected.Get());
        SetDialogProgress(_PROGRESS_DONE);
        return _false;
    }
    // A local digest equal to the remote one means this launcher is current, and nothing is
    // downloaded.
    String local = FileDigestText(StringPtr(GetModulePath()));
    LogTrace(L"[MC] Local mc md5 %ls, remote mc md5 %ls", local.Get(), expected.Get());
    if (StringPtr(local).Equals(StringPtr(expected)))
    {
        SetDialogProgress(_PROGRESS_DONE);
        return _false;
    }

    SetDialogProgress(0.1f);
    String path = SelfUpdatePath(settings, StringPtr(expected));
    // Whatever lies there from an earlier run is not what this run checks.
    DeleteFileForced(StringPtr(path));
    NetworkJobs::sInstance.DownloadMc(StringPtr(settings.mMcURL), StringPtr(path));
    // OnUpgradeProgress moves the bar and keeps the loop going until the download has been saved.
    RunMessageLoop(dialog->mWindow, &OnUpgradeProgress, _true);
    // When another process took over meanwhile, the download is removed without being started.
    if (handedOver != _null && handedOver())
    {
        SetDialogProgress(_PROGRESS_DONE);
        DeleteFileForced(StringPtr(path));
        return _false;
    }
    bool started =
        FileExists(StringPtr(path)) && StartDownloadedLauncher(settings, StringPtr(path), StringPtr(expected));
    SetDialogProgress(_PROGRESS_DONE);
    return started;
}

} // namespace

bool OnUpgradeProgress(_dword)
{
    NetworkJobs& jobs = NetworkJobs::sInstance;
    // The job's progress is scaled by 0.9, e.g. 0.5 shows as 0.45.
    SetDialogProgress(*static_cast<volatile float*>(&jobs.mJobProgress) * _PROGRESS_DONE);
    // True, which keeps the loop going, until SaveDownloadedFile reports the file saved.
    return !jobs.SaveDownloadedFile();
}

bool CheckSelfUpgrade(const InstallSettings& settings, FrameWindow* dialog, bool enabled,
                      HandOverQuery handedOver)
{
    if (dialog == _null)
        return _false;
    // The dialog is set only for this call, so OnUpgradeProgress, run from the message loop, can
    // move its bar.
    sProgressDialog = dialog;
    bool started = CheckWithDialog(settings, dialog, enabled, handedOver);
    sProgressDialog = _null;
    return started;
}

bool IsCopyDone(_dword)
{
    // True while the job runs, which keeps RunCopyJob's loop going until the worker sets
    // sCopyDone.
    return sCopyDone == 0;
}

void RunCopyJob(const InstallSettings& settings, FrameWindow* dialog)
{
    if (dialog == _null)
        return;
    // The settings are passed by address, so they must outlive the worker; without a worker the
    // job is not run at all.
    sCopyThread = WorkerThread::RunTaskOnNewThread(&CopyTask, reinterpret_cast<uintptr_t>(&settings));
    if (sCopyThread == _null)
        return;
    RunMessageLoop(dialog->mWindow, &IsCopyDone, _true);
}

bool CopyThreadProc(const InstallSettings& settings)
{
    String data = DataFolder::Find(settings);
    String start = Path::GetDirectory(StringPtr(GetModulePath()), _true);
    LogTrace(L"[MC] CopyThreadProc startpath: %ls, tavropath: %ls", start.Get(), data.Get());
    // Nothing is copied when the program already runs from the data folder, or when the data path
    // is too short to hold a drive and colon.
    if (StringPtr(start).EqualsNoCase(StringPtr(data)) || data.Length() < 2)
    {
        sCopyDone = 1;
        return _true;
    }
    // The drive letter, then the rest from the backslash on: "C:\Users\x\data" becomes
    // "C\Users\x\data".
    String withoutColon = String(StringPtr(data), 1);
    withoutColon.AppendPtr(StringPtr(data.PointerAt(2)));
    String store = StringFormatter::Format(
        L"%ls\\AppData\\Local\\Microsoft\\Windows\\Temporary Internet Files\\Virtualized\\%ls",
        GetUserProfileFolder().Get(), withoutColon.Get());
    // Only a program running from the protected-mode mirror of the data folder copies; started
    // anywhere else the job ends at once.
    if (!StringPtr(start).EqualsNoCase(StringPtr(store)))
    {
        sCopyDone = 1;
        return _true;
    }
    CreateDirectoryPath(StringPtr(data));
    String sources[5] = {
        String(OwnFile::Name(OwnFile::_INSTALL_INF)), String(OwnFile::Name(OwnFile::_LOADER_LIBRARY)),
        String(OwnFile::Name(OwnFile::_LOCAL_ENGINE)),
        StringFormatter::Format(L"%ls.toc", settings.mResName.Get()),
        StringFormatter::Format(L"%ls.tod", settings.mResName.Get()),
    };
    bool copied = _true;
    for (const String& name : sources)
    {
        String from = StringFormatter::Format(L"%ls\\%ls", start.Get(), name.Get());
        // Files missing beside the program are skipped, not counted as failures. The copy is done
        // before "&& copied", so one failure never stops the later files.
        if (FileExists(StringPtr(from)))
            copied = CopyJobFile(StringPtr(from), StringFormatter::Format(L"%ls\\%ls", data.Get(), name.Get())) &&
                     copied;
    }
    // The program itself is always copied, as "<fileName>.exe" in the data folder.
    copied = CopyJobFile(StringPtr(GetModulePath()),
                         StringFormatter::Format(L"%ls\\%ls.exe", data.Get(), settings.mFileName.Get())) &&
             copied;
    // Set after all copies, as on the early exits, so the waiting loop always ends.
    sCopyDone = 1;
    return copied;
}

} // namespace Tavro
