// Settings of the build that the loading-screen library and the publisher's
// packaging share. The signers of engine files are the build's signer list
// (Platform/SignerList.h).
#pragma once

#include "Common/Types.h"

#ifndef TAVRO_PACKAGE_KEY_TEXT
#error "the build sets TAVRO_PACKAGE_KEY_TEXT, the 32-character key text of engine packages"
#endif

namespace LoaderSettings
{

// The fixed 32-character text whose key version 2 package headers carry.
inline const wchar_t* PackageKeyText()
{
    return TAVRO_PACKAGE_KEY_TEXT;
}

} // namespace LoaderSettings
