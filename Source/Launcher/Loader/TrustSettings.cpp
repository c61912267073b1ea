// The trust settings of the build.
#include "Launcher/Loader/TrustSettings.h"

#include "Launcher/Loader/LoaderHost.h"

namespace Tavro
{

const SignerList* TrustSettings::sSigners = _null;
// The accepted library digests are the loader host's settings of the build
// (LoaderHostSettings.cpp), the one place that holds them.
const Hash128* TrustSettings::sLibraryDigests = LoaderHostSettings::sCurrent.mDigests;
_dword TrustSettings::sLibraryDigestCount = LoaderHostSettings::_DIGEST_COUNT;

namespace
{

const SignerList* Signers()
{
    return TrustSettings::sSigners != _null ? TrustSettings::sSigners : &SignerList::Build();
}

} // namespace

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
    AcceptedSigners accepted = {Signers(), _SIGNS_PUBLISHER_CODE};
    return accepted;
}

AcceptedSigners TrustSettings::HallSigners()
{
    AcceptedSigners accepted = {Signers(), _SIGNS_HALL};
    return accepted;
}

} // namespace Tavro
