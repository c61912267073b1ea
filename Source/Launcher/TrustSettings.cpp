// The trust settings of the build.
#include "Launcher/TrustSettings.h"

#include "Platform/CodeSignature.h"

namespace Tavro
{

namespace
{

const wchar_t* const _SIGNER_NAMES[] = {L"Tavro3D Publisher"};

// No unsigned library is accepted by this build: the four places stay zero.
const Hash128 _LIBRARY_DIGESTS[4];

// The publisher's own signer name ("Tavro3D Publisher"); the other two
// places are free (zero never matches).
const Hash128 _SETUP_SIGNERS[3] = {
    Hash128::ConstructFromWords(0x71A2849E, 0x0F5501BA, 0x20DEF894, 0x5D7CD9D6),
    Hash128(),
    Hash128(),
};

} // namespace

const Hash128* TrustSettings::sSetupSignerDigests = _SETUP_SIGNERS;
_dword TrustSettings::sSetupSignerCount = 3;
const wchar_t* const* TrustSettings::sSignerNames = _SIGNER_NAMES;
_dword TrustSettings::sSignerCount = sizeof(_SIGNER_NAMES) / sizeof(_SIGNER_NAMES[0]);
const Hash128* TrustSettings::sLibraryDigests = _LIBRARY_DIGESTS;
_dword TrustSettings::sLibraryDigestCount = 4;

bool TrustSettings::IsAcceptedSigner(StringPtr name)
{
    if (name.Length() == 0)
        return _false;
    for (_dword i = 0; i < sSignerCount; i++)
        if (name.Equals(StringPtr(sSignerNames[i])))
            return _true;
    return _false;
}

bool TrustSettings::IsAcceptedLibraryDigest(const Hash128& digest)
{
    if (digest.Equals(Hash128()))
        return _false;
    for (_dword i = 0; i < sLibraryDigestCount; i++)
        if (digest.Equals(sLibraryDigests[i]))
            return _true;
    return _false;
}

bool IsTrustedProgram(StringPtr path)
{
    return VerifyFileTrust(path) && TrustSettings::IsAcceptedSigner(StringPtr(GetSignerName(path)));
}

} // namespace Tavro
