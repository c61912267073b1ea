// Web addresses as texts: where the path ends, the origin (scheme, host and
// port) and the form in which addresses go to the logs. No address is
// fetched or decoded; the functions keep no state.
#pragma once

#include "Common/String.h"
#include "Common/Types.h"

namespace Tavro
{

namespace WebAddress
{

// True for "http://" and "https://" addresses (scheme compared without case).
bool IsWeb(StringPtr url);

// Index of the first "?" or "#", else the length: where the query and the
// fragment begin.
_dword GetPathEnd(StringPtr url);

// "scheme://host:port" of an http or https address, with scheme and host in
// lower case, user information dropped and the scheme's default port written
// out; the empty text for any other address or a malformed authority. The
// authority ends at "\" as a browser reads it; libcurl reads on to "/".
String GetOrigin(StringPtr url);

// True when both are web addresses of the same origin.
bool IsSameOrigin(StringPtr a, StringPtr b);

// The address as logs show it: user information (also where a browser finds
// it after "http:/\" or "http:"), the values of path parameters
// (";jsessionid=*"), every query value and the fragment replaced by "*"
// ("http://h/p;sid=*?ticket=*&*#*"); the scheme, host and the rest of the
// path as they are.
String ForLog(StringPtr url);

} // namespace WebAddress

} // namespace Tavro
