// Code signatures of files: whether a file's embedded signature verifies,
// the certificate that made it, and whether that signer is an accepted one.
#pragma once

#include "Common/String.h"
#include "Common/Types.h"

namespace Tavro
{

class SignerList;

// The signers a check accepts: those of the list that may sign in one of the
// roles (SignerRole bits, Platform/SignerList.h). A thumbprint is the
// SHA-256 digest of a certificate's encoded form (DER), 64 hexadecimal
// digits in either case, the pairs optionally separated by ':'.
struct AcceptedSigners
{
    const SignerList* mList;    // null accepts nobody
    _dword            mRoles;
};

// The certificate that made a verified signature.
struct SignerCertificate
{
    String mName;         // simple display name (the common name)
    String mThumbprint;   // 64 lower-case hexadecimal digits
};

// True only when the file carries a signature that the system verifies
// (no user interface, no revocation checks).
bool VerifyFileTrust(StringPtr path);

// The simple display name (the common name) of the signing certificate; ""
// on any failure, which is logged with a "[TG]" line.
String GetSignerName(StringPtr path);

// Verifies the file's signature and reads the certificate that the
// verification itself used for it; false when the signature does not verify
// or its certificate cannot be read.
bool GetVerifiedSigner(StringPtr path, SignerCertificate& signer);

// The thumbprint text in its plain form (64 lower-case digits, no ':');
// "" when it is not one.
String NormalizeThumbprint(StringPtr text);

// True when thumbprint is one of the list's entries; malformed entries
// match nothing.
bool IsListedThumbprint(StringPtr thumbprint, StringPtr list);

// True when the list holds the certificate's thumbprint and name with one of
// the roles.
bool IsAcceptedSigner(const SignerCertificate& signer, const AcceptedSigners& accepted);

// The check before code from a file is loaded or started: the signature
// verifies and the certificate that made it is accepted. A refusal is
// logged with a "[TG]" line.
bool VerifyFileSigner(StringPtr path, const AcceptedSigners& accepted);

// Does once what the first check of a process otherwise waits for: the
// system's store of root certificates is opened (its libraries loaded, its
// certificates read in; hundreds of milliseconds) and closed again. For a
// thread that runs ahead of the first check.
void PrepareSignatureChecks();

} // namespace Tavro
