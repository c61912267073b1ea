// Settings of the build that the loading-screen library and the publisher's
// packaging share.
#pragma once

#include "Common/Types.h"

#ifndef TAVRO_PACKAGE_KEY_TEXT
#error "the build sets TAVRO_PACKAGE_KEY_TEXT, the 32-character key text of engine packages"
#endif
#ifndef TAVRO_PUBLISHER_NAME
#error "the build sets TAVRO_PUBLISHER_NAME, the signer name of engine modules"
#endif
#ifndef TAVRO_PUBLISHER_THUMBPRINTS
#error "the build sets TAVRO_PUBLISHER_THUMBPRINTS, the signer certificates of engine modules"
#endif

namespace LoaderSettings
{

// The fixed 32-character text whose key version 2 package headers carry.
inline const wchar_t* PackageKeyText()
{
    return TAVRO_PACKAGE_KEY_TEXT;
}

// The signer name that an engine module's code signature must carry.
inline const wchar_t* PublisherName()
{
    return TAVRO_PUBLISHER_NAME;
}

// The thumbprints of the certificates an engine module's signer may have
// (a list as Platform/CodeSignature.h reads it).
inline const wchar_t* PublisherThumbprints()
{
    return TAVRO_PUBLISHER_THUMBPRINTS;
}

} // namespace LoaderSettings
