// Code signatures of files: whether a file's embedded signature verifies, and
// the name of the certificate that signed it.
#pragma once

#include "Common/String.h"

namespace Tavro
{

// True only when the file carries a signature that the system verifies
// (no user interface, no revocation checks).
bool VerifyFileTrust(StringPtr path);

// The simple display name (the common name) of the signing certificate; ""
// on any failure, which is logged with a "[TG]" line.
String GetSignerName(StringPtr path);

} // namespace Tavro
