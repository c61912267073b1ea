// Code signatures.
#include "Platform/CodeSignature.h"

#include <windows.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include "Common/Log.h"
#include "Common/Memory.h"

namespace Tavro
{

bool VerifyFileTrust(StringPtr path)
{
    WINTRUST_FILE_INFO file = {};
    file.cbStruct      = sizeof(file);
    file.pcwszFilePath = path.Get();

    WINTRUST_DATA data = {};
    data.cbStruct            = sizeof(data);
    data.dwUIChoice          = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice       = WTD_CHOICE_FILE;
    data.pFile               = &file;
    data.dwProvFlags         = WTD_REVOCATION_CHECK_NONE;
    // A verify action gives the verdict on this file (a cached action may
    // answer success for a file that carries no signature at all); the close
    // action then frees the state that the verify left.
    data.dwStateAction = WTD_STATEACTION_VERIFY;

    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    LONG result = WinVerifyTrust(_null, &action, &data);

    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(_null, &action, &data);
    return result == 0;
}

// The signer information of a signed message; null (logged) on failure.
static CMSG_SIGNER_INFO* GetSignerInfo(HCRYPTMSG message)
{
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
    CertFreeCertificateContext(certificate);
    return String(name);
}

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
    CertCloseStore(store, 0);
    CryptMsgClose(message);
    return name;
}

} // namespace Tavro
