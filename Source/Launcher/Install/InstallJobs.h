// Installation, self-update and file jobs of start-up: installing for the
// current user or uninstalling, the run modes that the launch script chose
// from the command line (check for a newer launcher, copy over an older one
// and restart it, delete the old file) and the copy job out of the browser's
// protected-mode store. A job that hands over to a new process says so in its
// result: the caller ends the run.
#pragma once

#include "Common/String.h"
#include "Common/Types.h"

namespace Tavro
{

class FrameWindow;
struct InstallSettings;

// The publisher written into the uninstall entry.
extern const wchar_t* const _PUBLISHER_NAME;
extern const wchar_t* const _PUBLISHER_ADDRESS;

// Every time limit of these jobs (ms, measured with timeGetTime).
const _dword _FILE_RETRY_LIMIT = 3000;
const _dword _FOLDER_RETRY_LIMIT = 10000;

// "<current folder>\<fileName>.exe": where the launcher installs itself.
String InstalledProgramPath(const InstallSettings& settings);

// "<profile>\tavro\<appName>\<fileName>[<md5>].exe": where the newest
// launcher is downloaded.
String SelfUpdatePath(const InstallSettings& settings, StringPtr md5);

// True for exactly 32 hexadecimal digits.
bool IsMd5Text(StringPtr text);

// The command-line targets that the run modes accept: "/copy P" only over
// the installed program file, "/delete T" only of a self-update download.
bool IsAcceptedCopyTarget(const InstallSettings& settings, StringPtr path);
bool IsAcceptedDeleteTarget(const InstallSettings& settings, StringPtr path);

// Marks a step of the start-up timeline; null marks nothing.
typedef void (*StartStepMark)(const wchar_t* step);
// True once the run has been handed over to another process meanwhile (a
// dialog of the jobs was closed, or a program taking over gave notice).
typedef bool (*HandOverQuery)();

// Installs for the current user, or uninstalls, as the launch script chose;
// markStep marks the installed copy's check. True when another process takes
// over (the uninstallation goes on there, or is done).
bool InstallOrUninstall(const InstallSettings& settings, StartStepMark markStep);
// The newest launcher's check and download while the copying dialog pumps
// its messages and shows the progress; handedOver is asked once the
// download's loop ends. True when the downloaded launcher was started to
// take over; false at once without the dialog.
bool CheckSelfUpgrade(const InstallSettings& settings, FrameWindow* dialog, bool enabled,
                      HandOverQuery handedOver);
// True when this program was copied over target and target started.
bool CopyAndRestart(const InstallSettings& settings, StringPtr target);
void DeleteFileWithMessages(const InstallSettings& settings, StringPtr path);
void DeleteFolderWithMessages(const InstallSettings& settings);

// The copy job: runs CopyThreadProc on a worker while the copying dialog
// pumps its messages; returns when the job is done (at once without the
// dialog). The settings stay in place until the worker has ended.
void RunCopyJob(const InstallSettings& settings, FrameWindow* dialog);
// The job itself: true when every file it has to copy was copied (also when
// it has none); a file that cannot be copied is logged, and the others are
// still copied.
bool CopyThreadProc(const InstallSettings& settings);
// Idle hooks of the copy job and of the self-update download.
bool IsCopyDone(_dword elapsed);
bool OnUpgradeProgress(_dword elapsed);

// Set once the copy job has finished (written by its worker).
extern volatile _byte sCopyDone;

} // namespace Tavro
