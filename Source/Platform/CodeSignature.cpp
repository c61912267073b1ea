// Code signatures and their signers.
#include "Platform/CodeSignature.h"

#include <windows.h>
#include <bcrypt.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include "Common/Log.h"
#include "Common/Memory.h"
#include "Platform/SignerList.h"

namespace Tavro
{

namespace
{

// The length of a SHA-256 digest in bytes, so a thumbprint's text has twice as many digits: 64.
const _dword _THUMBPRINT_BYTES = 32;

// One verification of the file's signature, its state kept open until the
// record ends, so that the certificate that the verification used can be
// read from it.
class TrustVerification
{
public:
    // The verification runs here, once, and mResult keeps WinVerifyTrust's code, where 0 means the
    // signature verified; mData.pFile points at this object's own mFile.
    explicit TrustVerification(StringPtr path)
    {
        mFile = {};
        mFile.cbStruct      = sizeof(mFile);
        mFile.pcwszFilePath = path.Get();

        mData = {};
        mData.cbStruct            = sizeof(mData);
        mData.dwUIChoice          = WTD_UI_NONE;
        mData.fdwRevocationChecks = WTD_REVOKE_NONE;
        mData.dwUnionChoice       = WTD_CHOICE_FILE;
        mData.pFile               = &mFile;
        mData.dwProvFlags         = WTD_REVOCATION_CHECK_NONE;
        // A verify action gives the verdict on this file (a cached action may
        // answer success for a file that carries no signature at all); the
        // close action then frees the state that the verify left.
        mData.dwStateAction = WTD_STATEACTION_VERIFY;
        mResult = WinVerifyTrust(_null, &mAction, &mData);
    }

    // The close action runs whatever the verdict was and releases the state in hWVTStateData, so a
    // certificate taken from SigningCertificate must not be used after this.
    ~TrustVerification()
    {
        mData.dwStateAction = WTD_STATEACTION_CLOSE;
        WinVerifyTrust(_null, &mAction, &mData);
    }

    // Copies are refused because a copy would carry a pointer to the other object's mFile and
    // would close the same verification state a second time.
    TrustVerification(const TrustVerification&) = delete;
    TrustVerification& operator=(const TrustVerification&) = delete;

    bool IsValid() const { return mResult == 0; }

    // The certificate of the first signer as the verification found it;
    // null when there is none. It lives as long as this record.
    PCCERT_CONTEXT SigningCertificate() const
    {
        // The state data is read only after a successful verdict, so a file that fails
        // verification never yields a certificate.
        if (!IsValid() || mData.hWVTStateData == _null)
            return _null;
        CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(mData.hWVTStateData);
        if (provider == _null)
            return _null;
        // Signer index 0 with no counter-signer is the primary signer of the file.
        CRYPT_PROVIDER_SGNR* signer = WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
        if (signer == _null || signer->csCertChain == 0 || signer->pasCertChain == _null)
            return _null;
        // Element 0 of the chain is the signing certificate itself, and it is owned by the
        // provider state, so it is not freed here.
        return signer->pasCertChain[0].pCert;
    }

private:
    WINTRUST_FILE_INFO mFile;
    WINTRUST_DATA      mData;
    GUID               mAction = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    LONG               mResult;
};

// Hashes the certificate's encoded bytes with SHA-256 and writes each byte as two lower-case
// digits, high half first, so byte 0x3C becomes "3c". A failed hash or a digest of another length
// gives "".
String CertificateThumbprint(PCCERT_CONTEXT certificate)
{
    _byte digest[_THUMBPRINT_BYTES];
    DWORD size = sizeof(digest);
    if (!CryptHashCertificate2(BCRYPT_SHA256_ALGORITHM, 0, _null, certificate->pbCertEncoded,
                               certificate->cbCertEncoded, digest, &size) ||
        size != sizeof(digest))
        return String();
    wchar_t text[_THUMBPRINT_BYTES * 2 + 1];
    const wchar_t* digits = L"0123456789abcdef";
    for (_dword i = 0; i < _THUMBPRINT_BYTES; i++)
    {
        text[i * 2]     = digits[digest[i] >> 4];
        text[i * 2 + 1] = digits[digest[i] & 15];
    }
    text[_THUMBPRINT_BYTES * 2] = 0;
    return String(text);
}

String CertificateName(PCCERT_CONTEXT certificate)
{
    // The buffer limits the name to 1023 characters, and because it starts zeroed, nothing written
    // means "".
    wchar_t name[1024] = {};
    CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, _null, name, 1024);
    return String(name);
}

// List entries may be separated by commas, semicolons or white space, in any mix and number.
bool IsListSeparator(wchar_t c)
{
    return c == L',' || c == L';' || c == L' ' || c == L'\t' || c == L'\r' || c == L'\n';
}

} // namespace

bool VerifyFileTrust(StringPtr path)
{
    // Only the verdict is kept, and the verification state is closed when the record leaves scope.
    TrustVerification verification(path);
    return verification.IsValid();
}

bool GetVerifiedSigner(StringPtr path, SignerCertificate& signer)
{
    // Both fields are cleared first, so a failure never leaves an earlier signer's values behind.
    signer.mName = String();
    signer.mThumbprint = String();
    TrustVerification verification(path);
    PCCERT_CONTEXT certificate = verification.SigningCertificate();
    if (certificate == _null)
        return _false;
    // Name and thumbprint are read while the verification is still alive, because the certificate
    // belongs to its state.
    signer.mName = CertificateName(certificate);
    signer.mThumbprint = CertificateThumbprint(certificate);
    return !signer.mThumbprint.IsEmpty();
}

// Colons are dropped wherever they stand and capitals become lower case. Any other character, a
// 65th digit, or fewer than 64 digits gives "". For example, "AB:CD:" followed by 30 more pairs
// gives 64 plain lower-case digits.
String NormalizeThumbprint(StringPtr text)
{
    wchar_t plain[_THUMBPRINT_BYTES * 2 + 1];
    _dword count = 0;
    for (_dword i = 0; i < text.Length(); i++)
    {
        wchar_t c = text.Get()[i];
        if (c == L':')
            continue;
        if (c >= L'A' && c <= L'F')
            c = (wchar_t) (c - L'A' + L'a');
        bool digit = (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f');
        // Checking the count before storing keeps plain within 64 digits plus its terminator.
        if (!digit || count == _THUMBPRINT_BYTES * 2)
            return String();
        plain[count++] = c;
    }
    if (count != _THUMBPRINT_BYTES * 2)
        return String();
    plain[count] = 0;
    return String(plain);
}

bool IsListedThumbprint(StringPtr thumbprint, StringPtr list)
{
    // The wanted thumbprint and each entry are both normalised, so case and colons never matter,
    // and an invalid wanted thumbprint matches nothing.
    String wanted = NormalizeThumbprint(thumbprint);
    if (wanted.IsEmpty())
        return _false;
    const wchar_t* text = list.Get();
    _dword length = list.Length();
    _dword at = 0;
    while (at < length)
    {
        while (at < length && IsListSeparator(text[at]))
            at++;
        _dword start = at;
        while (at < length && !IsListSeparator(text[at]))
            at++;
        // This happens only when separators run to the end of the text, and the outer loop then
        // ends.
        if (at == start)
            continue;
        String entry(text + start, at - start);
        if (StringPtr(NormalizeThumbprint(StringPtr(entry))).Equals(StringPtr(wanted)))
            return _true;
    }
    return _false;
}

bool IsAcceptedSigner(const SignerCertificate& signer, const AcceptedSigners& accepted)
{
    // A null list accepts nobody; otherwise the list alone decides for this signer and these
    // roles.
    return accepted.mList != _null && accepted.mList->Accepts(signer, accepted.mRoles);
}

bool VerifyFileSigner(StringPtr path, const AcceptedSigners& accepted)
{
    SignerCertificate signer;
    // The signer is looked at only after the signature verified, and each refusal is logged
    // together with the path.
    if (!GetVerifiedSigner(path, signer))
    {
        LogFailure(L"[TG] No valid signature: %ls", path.Get());
        return _false;
    }
    if (!IsAcceptedSigner(signer, accepted))
    {
        LogFailure(L"[TG] Signer not accepted: %ls, %ls, %ls", signer.mName.Get(), signer.mThumbprint.Get(),
                   path.Get());
        return _false;
    }
    return _true;
}

void PrepareSignatureChecks()
{
    // The store is opened and closed again only for the work this causes; a failure to open it is
    // ignored.
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                     CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG, L"ROOT");
    if (store != _null)
        CertCloseStore(store, 0);
}

// The signer information of a signed message; null (logged) on failure.
static CMSG_SIGNER_INFO* GetSignerInfo(HCRYPTMSG message)
{
    // The first call asks only for the size, and the second fills a block of that size, which the
    // caller frees with Memory::Free.
    DWORD size = 0;
    if (!CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 0, _null, &size))
    {
        LogFailure(L"[TG] CryptMsgGetParam size fail %x", GetLastError());
        return _null;
    }
    CMSG_SIGNER_INFO* signer = static_cast<CMSG_SIGNER_INFO*>(Memory::Allocate(size));
    if (signer == _null)
        return _null;
    if (!CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 0, signer, &size))
    {
        LogFailure(L"[TG] CryptMsgGetParam fail %x", GetLastError());
        Memory::Free(signer);
        return _null;
    }
    return signer;
}

// The common name of the certificate in the store that the signer names by
// issuer and serial number; "" (logged) when it is not there.
static String GetCertificateName(HCERTSTORE store, const CMSG_SIGNER_INFO* signer)
{
    // Only issuer and serial number are set, because CERT_FIND_SUBJECT_CERT matches a certificate
    // by those two.
    CERT_INFO wanted = {};
    wanted.Issuer       = signer->Issuer;
    wanted.SerialNumber = signer->SerialNumber;
    PCCERT_CONTEXT certificate =
        CertFindCertificateInStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                   CERT_FIND_SUBJECT_CERT, &wanted, _null);
    if (certificate == _null)
    {
        LogFailure(L"[TG] CertFindCertificateInStore fail %x", GetLastError());
        return String();
    }
    wchar_t name[1024] = {};
    CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, _null, name, 1024);
    // The context is freed only after its name was copied into the local buffer.
    CertFreeCertificateContext(certificate);
    return String(name);
}

// Reads the embedded signed message without verifying it and looks the signer's certificate up in
// the store that came with that message.
String GetSignerName(StringPtr path)
{
    HCERTSTORE store   = _null;
    HCRYPTMSG  message = _null;
    if (!CryptQueryObject(CERT_QUERY_OBJECT_FILE, path.Get(),
                          CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED, CERT_QUERY_FORMAT_FLAG_BINARY,
                          0, _null, _null, _null, &store, &message, _null))
    {
        LogFailure(L"[TG] CryptQueryObject fail %x", GetLastError());
        return String();
    }

    String name;
    CMSG_SIGNER_INFO* signer = GetSignerInfo(message);
    if (signer != _null)
    {
        name = GetCertificateName(store, signer);
        Memory::Free(signer);
    }
    // Store and message are closed only on this path, after the query succeeded.
    CertCloseStore(store, 0);
    CryptMsgClose(message);
    return name;
}

} // namespace Tavro
