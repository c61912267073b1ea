// The trust settings of the build: which signers and which library digests
// the launcher accepts for code it runs that it did not ship itself (the
// loading-screen library, the self-update, the hall program and library, the
// plug-in setup), and the check for programs.
#pragma once

#include "Common/Hash128.h"
#include "Common/String.h"
#include "Common/Types.h"
#include "Platform/CodeSignature.h"

namespace Tavro
{

struct TrustSettings
{
    // Accepted signer display names, compared case-sensitively; a null
    // entry ends the list.
    static const wchar_t* const* sSignerNames;
    static _dword                sSignerCount;
    // Accepted signer certificates, as a thumbprint list (CodeSignature.h).
    static const wchar_t*        sSignerThumbprints;
    // Accepted digests (ComputeFileMd5) of unsigned libraries; an all-zero
    // entry never matches (it is also the digest of an unreadable file).
    static const Hash128*        sLibraryDigests;
    static _dword                sLibraryDigestCount;

    // Accepted signer names of the plug-in setup program, as the MD5 variant
    // of the 16 key-stream bytes of the name; its certificates are those of
    // sSignerThumbprints.
    static const Hash128*        sSetupSignerDigests;
    static _dword                sSetupSignerCount;

    static bool IsAcceptedSigner(StringPtr name);
    static bool IsAcceptedSetupSigner(StringPtr name);
    static bool IsAcceptedLibraryDigest(const Hash128& digest);

    // The signers of programs and libraries the launcher starts or loads.
    static AcceptedSigners ProgramSigners();
    // The signers of the plug-in setup program.
    static AcceptedSigners SetupSigners();
};

class HeldFile;

// Holds the file and checks that its signature verifies and its signer is
// accepted; false, with nothing held, when not. Programs and libraries the
// launcher did not ship itself run only after this check, and while held.
bool HoldTrustedProgram(HeldFile& file, StringPtr path);

} // namespace Tavro
