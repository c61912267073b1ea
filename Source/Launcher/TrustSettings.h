// The trust settings of the build: which signers and which library digests
// the launcher accepts for code it runs that it did not ship itself (the
// loading-screen library, the self-update, the hall program), and the check
// for programs.
#pragma once

#include "Common/Hash128.h"
#include "Common/String.h"
#include "Common/Types.h"

namespace Tavro
{

struct TrustSettings
{
    // Accepted signer display names, compared case-sensitively; a null
    // entry ends the list.
    static const wchar_t* const* sSignerNames;
    static _dword                sSignerCount;
    // Accepted digests (ComputeFileMd5) of unsigned libraries; an all-zero
    // entry never matches (it is also the digest of an unreadable file).
    static const Hash128*        sLibraryDigests;
    static _dword                sLibraryDigestCount;

    // Accepted signers of the plug-in setup program, as the MD5 variant of
    // the 16 key-stream bytes of the signer's name.
    static const Hash128*        sSetupSignerDigests;
    static _dword                sSetupSignerCount;

    static bool IsAcceptedSigner(StringPtr name);
    static bool IsAcceptedLibraryDigest(const Hash128& digest);
};

// True when the file carries a signature that verifies and whose signer is
// accepted. Programs the launcher downloads run only after this check.
bool IsTrustedProgram(StringPtr path);

} // namespace Tavro
