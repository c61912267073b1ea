// The trust settings of the build: which signers and which library digests
// the launcher accepts for code it runs that it did not ship itself (the
// loading-screen library, the self-update, the hall program and library, the
// plug-in setup), and the check for such files.
#pragma once

#include "Common/Hash128.h"
#include "Common/String.h"
#include "Common/Types.h"
#include "Platform/CodeSignature.h"
#include "Platform/SignerList.h"

namespace Tavro
{

struct TrustSettings
{
    // The accepted signers; null: the build's (SignerList::Build).
    static const SignerList*     sSigners;
    // Accepted digests (ComputeFileMd5) of unsigned libraries; an all-zero
    // entry never matches (it is also the digest of an unreadable file).
    static const Hash128*        sLibraryDigests;
    static _dword                sLibraryDigestCount;

    static bool IsAcceptedLibraryDigest(const Hash128& digest);

    // The signers of the publisher's programs: the self-update and the
    // plug-in setup.
    static AcceptedSigners ProgramSigners();
    // The signers of the game hall's library and program.
    static AcceptedSigners HallSigners();
};

} // namespace Tavro
