// The accepted signers of code: pairs of a certificate thumbprint and the
// certificate's name, each with the roles it may sign in.
#pragma once

#include "Common/Array.h"
#include "Common/String.h"
#include "Common/Types.h"

namespace Tavro
{

struct SignerCertificate;

// What a listed signer may sign; a check accepts a signer that has one of
// the roles it asks for.
enum SignerRole
{
    // The launcher's self-update, the loading-screen library, engine
    // modules, the plug-in setup.
    _SIGNS_PUBLISHER_CODE = 1,
    // The game hall's messaging library and its program.
    _SIGNS_HALL = 2,
    // Libraries that an engine package carries beside the engine module.
    _SIGNS_COMPANION = 4,
};

struct ListedSigner
{
    String mThumbprint;   // 64 lower-case hexadecimal digits
    String mName;         // the certificate's simple display name, compared case-sensitively
    _dword mRoles;        // SignerRole bits
};

class SignerList
{
public:
    // Reads a list text: entries separated by ';' or line ends, each
    // "<roles>|<thumbprint>|<name>", roles ("publisher", "hall",
    // "companion") separated by ',', the thumbprint in the form
    // NormalizeThumbprint reads; blanks around the roles and the thumbprint
    // are ignored, the name runs to the entry's end. Malformed entries are
    // left out; false when there was one.
    bool Parse(StringPtr text);

    _dword GetCount() const { return mSigners.GetLength(); }
    const ListedSigner& Get(_dword index) const { return mSigners[index]; }

    // True when a listed signer has the certificate's thumbprint and name
    // and one of the roles.
    bool Accepts(const SignerCertificate& signer, _dword roles) const;

    // The build's signers (cmake/TavroSigners.cmake), read at first use.
    static const SignerList& Build();

private:
    bool AddEntry(StringPtr entry);

    Array<ListedSigner> mSigners;
};

} // namespace Tavro
