// The loader host's settings: the accepted digests of the loading-screen
// library (its signers are the build's signer list), the statistics and
// blacklist servers, the support contact named in refusals and the largest
// library the launcher takes.
// Every value comes from the build (Source/CMakeLists.txt); this is the one
// place that holds them.
#include "Launcher/Loader/LoaderHost.h"

#ifdef TAVRO_HAVE_LOADER_DIGEST
#include "LoaderDigest.h"
#endif

#ifndef TAVRO_LOADER_DIGEST_BUILD
#define TAVRO_LOADER_DIGEST_BUILD L""
#endif
#ifndef TAVRO_LOADER_DIGEST_1
#define TAVRO_LOADER_DIGEST_1 L""
#endif
#ifndef TAVRO_LOADER_DIGEST_2
#define TAVRO_LOADER_DIGEST_2 L""
#endif
#ifndef TAVRO_LOADER_DIGEST_3
#define TAVRO_LOADER_DIGEST_3 L""
#endif
// An empty server address sends nothing there.
#ifndef TAVRO_STATISTICS_SERVER
#define TAVRO_STATISTICS_SERVER L""
#endif
#ifndef TAVRO_BLACKLIST_SERVER
#define TAVRO_BLACKLIST_SERVER L""
#endif
#ifndef TAVRO_LOADER_LARGEST_MB
#define TAVRO_LOADER_LARGEST_MB 64
#endif
#ifndef TAVRO_SUPPORT_CONTACT
#define TAVRO_SUPPORT_CONTACT L"support@tavro3d.example"
#endif

namespace Tavro
{

namespace
{

// A digest text of the build; an empty text accepts nothing.
Hash128 AcceptedDigest(const wchar_t* text)
{
    return text[0] == 0 ? Hash128() : Hash128::ParseHex(StringPtr(text));
}

} // namespace

LoaderHostSettings LoaderHostSettings::sCurrent = {
    _null,
    {AcceptedDigest(TAVRO_LOADER_DIGEST_BUILD), AcceptedDigest(TAVRO_LOADER_DIGEST_1),
     AcceptedDigest(TAVRO_LOADER_DIGEST_2), AcceptedDigest(TAVRO_LOADER_DIGEST_3)},
    TAVRO_STATISTICS_SERVER,
    TAVRO_BLACKLIST_SERVER,
    TAVRO_SUPPORT_CONTACT,
    (_dword) TAVRO_LOADER_LARGEST_MB * 1024 * 1024,
};

} // namespace Tavro
