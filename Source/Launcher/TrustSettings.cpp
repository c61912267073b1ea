// The trust settings of the build.
#include "Launcher/TrustSettings.h"

#include "Common/Md5.h"
#include "Launcher/LoaderHost.h"
#include "Platform/HeldFile.h"

namespace Tavro
{

namespace
{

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
// The accepted signers and library digests are the loader host's settings
// of the build (LoaderHostSettings.cpp), the one place that holds them.
const wchar_t* const* TrustSettings::sSignerNames = LoaderHostSettings::sCurrent.mSignerNames;
_dword TrustSettings::sSignerCount = LoaderHostSettings::_MAX_SIGNERS;
const wchar_t* TrustSettings::sSignerThumbprints = LoaderHostSettings::_PUBLISHER_THUMBPRINTS;
const Hash128* TrustSettings::sLibraryDigests = LoaderHostSettings::sCurrent.mDigests;
_dword TrustSettings::sLibraryDigestCount = LoaderHostSettings::_DIGEST_COUNT;

bool TrustSettings::IsAcceptedSigner(StringPtr name)
{
    if (name.Length() == 0)
        return _false;
    for (_dword i = 0; i < sSignerCount && sSignerNames[i] != _null; i++)
        if (name.Equals(StringPtr(sSignerNames[i])))
            return _true;
    return _false;
}

bool TrustSettings::IsAcceptedSetupSigner(StringPtr name)
{
    _byte key[16];
    if (KeyStreamFromString(16, name.Get(), key) != 16)
        return _false;
    Hash128 digest = ComputeMd5Variant(key, 16);
    for (_dword i = 0; i < sSetupSignerCount; i++)
        if (!digest.Equals(Hash128()) && digest.Equals(sSetupSignerDigests[i]))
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

AcceptedSigners TrustSettings::ProgramSigners()
{
    AcceptedSigners accepted = {sSignerThumbprints, _null, 0, &TrustSettings::IsAcceptedSigner};
    return accepted;
}

AcceptedSigners TrustSettings::SetupSigners()
{
    AcceptedSigners accepted = {sSignerThumbprints, _null, 0, &TrustSettings::IsAcceptedSetupSigner};
    return accepted;
}

bool HoldTrustedProgram(HeldFile& file, StringPtr path)
{
    return file.HoldSigned(path, TrustSettings::ProgramSigners());
}

} // namespace Tavro
