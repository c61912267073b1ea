// Addresses as log lines show them: without their query and fragment, which
// may carry a session or a user's keys.
#pragma once

#include "Common/String.h"

namespace Tavro
{

// url up to its first "?" or "#".
String LoggedUrl(StringPtr url);

} // namespace Tavro
