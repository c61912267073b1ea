// The Windows shell and processes: shell links, starting programs (plainly,
// through the shell, elevated) and the autostart entry of the current user.
#pragma once

#include "Common/String.h"

namespace Tavro
{

// Writes a shell link at linkPath to target, with the arguments, the
// description, the working folder and, when iconPath is not empty, the icon
// at index 0 of iconPath. A link already there that says exactly that is
// left as it is. True when the link was saved or already said that.
bool CreateShortcut(StringPtr target, StringPtr workingFolder, StringPtr linkPath,
                    StringPtr description, StringPtr arguments, StringPtr iconPath);

// Starts the command line (program and arguments, as the system splits them)
// in the working folder (the caller's own when empty), without waiting for
// it. True when the process started.
bool RunProcess(StringPtr commandLine, StringPtr workingFolder);

// Starts the file with the parameters through the shell, hidden, asking for
// elevation ("runas") on systems from version 6 on ("open" before).
bool ShellExecuteElevated(StringPtr file, StringPtr parameters);

// Splits the command line into words (blanks and tabs separate, double quotes
// group and are dropped) and opens the first word with the others as its
// parameters, each quoted. False for a command line without words.
bool ShellOpenCommandLine(StringPtr commandLine);

// Opens the file with the parameters through the shell's default verb.
bool ShellOpen(StringPtr file, StringPtr parameters);

// Applies the shell verb ("taskbarpin", ...) to the file, hidden, without
// waiting and without the shell's error box (a verb the system does not
// know would otherwise wait for someone to close it). True when the shell
// took it.
bool ShellApplyVerb(StringPtr verb, StringPtr file);

// Sets the current user's autostart value "valueName" to the quoted program,
// a blank and the arguments. True when the value was written.
bool SetAutoStart(StringPtr program, StringPtr valueName, StringPtr arguments);

} // namespace Tavro
