// The merge of a preloaded data pack into the data folder's pack of the same
// name. It is the launcher's only use of the resource manager, which exists
// just for the length of the merge.
#pragma once

#include "Common/String.h"

namespace Tavro
{

// Merges the pack file source into the pack file target, opened with the data
// folder as its path: every resource of source is written into target,
// replacing one of the same name; target's other resources stay. False when
// either pack cannot be opened. Both are closed afterwards, and a resource
// manager made for the merge is released again.
bool MergePreloadPack(StringPtr source, StringPtr target, StringPtr dataFolder);

} // namespace Tavro
