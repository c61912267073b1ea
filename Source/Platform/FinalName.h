// The name a file system gives a file, against the name it was asked for:
// a short (8.3) name such as "QQGAME~1.DLL" opens the file whose long name
// it stands for, so a file reached by a name is not always a file of that
// name.
#pragma once

#include "Common/String.h"

namespace Tavro
{

// True when the path's last segment opens a file (or folder) whose own name
// (GetFinalPathNameByHandleW) is another: a short name of a long one. False
// when nothing is there or the file is named as asked (case aside); true
// when it cannot be told.
bool ReachesOtherFile(StringPtr path);

} // namespace Tavro
