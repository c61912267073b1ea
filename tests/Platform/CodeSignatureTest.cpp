// Code signatures, over files signed at build time (see MakeSignedFiles.sh).
#include <gtest/gtest.h>

#include <string>

#include "Platform/CodeSignature.h"
#include "Platform/SignerList.h"
#include "Platform/SystemTestSupport.h"
#include "Support/FileBytes.h"
#include "Support/LogCapture.h"

using namespace Tavro;

namespace
{

// Builds a path in the "signing" folder beside the test program. Names with no built file, such as
// missing.exe, still yield a path, so absent files can be probed.
std::wstring Fixture(const wchar_t* name)
{
    return SystemTest::ProgramFolder() + L"\\signing\\" + name;
}

// The thumbprint of the certificate that signed "signed.exe", as openssl
// computed it when the fixtures were made.
std::wstring FixtureThumbprint()
{
    std::string line = TavroTest::ReadBytes(Fixture(L"thumbprint.txt"), "");
    // Keeps only the first line. With no CR or LF, find_first_of returns npos and the whole text
    // stays.
    line = line.substr(0, line.find_first_of("\r\n"));
    // Widens byte by byte, which holds for the hex digits the file is expected to contain; a
    // length of 64 is asserted before use.
    return std::wstring(line.begin(), line.end());
}

const wchar_t* const _TEST_SIGNER = L"Tavro Test Signer";
// Two distinct 64-digit lowercase thumbprints used only to build signer lists; no fixture file is
// signed with either one.
const wchar_t* const _THUMBPRINT_A = L"00124fa0096e215cce2ca53be74b9adee3c76d386a347feecd717517c932f8bb";
const wchar_t* const _THUMBPRINT_B = L"e6bd8d45256c7e9de112c99770d8ba9c569e700c30f094d322749fa04253be30";

// A list of one signer of the roles.
SignerList OneSigner(const std::wstring& roles, const std::wstring& thumbprint, const std::wstring& name)
{
    // Parse takes "roles|thumbprint|name". Its result is ignored here, so a list that fails to
    // parse gives a test that simply accepts nobody.
    SignerList list;
    list.Parse(StringPtr((roles + L"|" + thumbprint + L"|" + name).c_str()));
    return list;
}

} // namespace

TEST(CodeSignature, OnlyAnIntactSignatureIsTrusted)
{
    // The fixtures must exist first, so that a missing build step fails here instead of letting
    // the false cases pass for the wrong reason.
    for (const wchar_t* file : {L"signed.exe", L"unsigned.exe", L"tampered.exe"})
        ASSERT_NE(GetFileAttributesW(Fixture(file).c_str()), INVALID_FILE_ATTRIBUTES) << file;

    struct Case
    {
        const wchar_t* file;
        bool           trusted;
    };
    // missing.exe is never built; an absent file must count as untrusted rather than fail the
    // call.
    const Case cases[] = {
        {L"signed.exe", true},
        {L"unsigned.exe", false},
        {L"tampered.exe", false},
        {L"missing.exe", false},
    };
    for (const Case& c : cases)
    {
        std::wstring path = Fixture(c.file);
        EXPECT_EQ(VerifyFileTrust(path.c_str()), c.trusted) << path;
    }
}

TEST(CodeSignature, SignerNameIsTheCertificatesCommonName)
{
    LogCapture log;
    String name = GetSignerName(Fixture(L"signed.exe").c_str());
    EXPECT_STREQ(name.Get(), L"Tavro Test Signer");
    // A successful lookup writes nothing to the log.
    EXPECT_TRUE(log.Calls().empty());
}

TEST(CodeSignature, UnsignedFilesHaveNoSignerAndLogWhy)
{
    for (const wchar_t* file : {L"unsigned.exe", L"missing.exe"})
    {
        LogCapture log;
        String name = GetSignerName(Fixture(file).c_str());
        EXPECT_STREQ(name.Get(), L"");
        // Both an unsigned file and an absent one reach CryptQueryObject and fail there, and the
        // message goes to the trace and the error log alike.
        EXPECT_TRUE(log.TraceContains(L"[TG] CryptQueryObject fail ")) << file;
        EXPECT_TRUE(log.ErrorContains(L"[TG] CryptQueryObject fail ")) << file;
    }
}

TEST(SignerThumbprints, ListEntriesMatchInTheirPlainForm)
{
    struct Case
    {
        const wchar_t* list;
        bool           listed;
    };
    std::wstring upper = _THUMBPRINT_A;
    for (wchar_t& c : upper)
        c = (wchar_t) towupper(c);
    std::wstring colons;
    // Pairs the 64 uppercase digits with colons between them: 32 pairs and 31 colons, 95
    // characters.
    for (size_t i = 0; i < upper.size(); i += 2)
        colons += (i == 0 ? L"" : L":") + upper.substr(i, 2);
    std::wstring both = std::wstring(_THUMBPRINT_B) + L", " + _THUMBPRINT_A;
    // cut has 63 digits, longer has 65, and joined is 128 digits with no separator, so none of
    // them is one whole entry.
    std::wstring cut = std::wstring(_THUMBPRINT_A).substr(0, 63);
    std::wstring longer = std::wstring(_THUMBPRINT_A) + L"0";
    std::wstring joined = std::wstring(_THUMBPRINT_B) + _THUMBPRINT_A;
    std::wstring prefixed = std::wstring(L"x") + _THUMBPRINT_A;
    // Semicolons, tabs, CR LF and a trailing space all serve as separators, as ", " does for both.
    std::wstring spaced = std::wstring(L";\t") + _THUMBPRINT_B + L";\r\n" + _THUMBPRINT_A + L" ";
    const Case cases[] = {
        {_THUMBPRINT_A, true},
        {upper.c_str(), true},
        {colons.c_str(), true},                 // as certificate tools print it
        {both.c_str(), true},
        {spaced.c_str(), true},
        {_THUMBPRINT_B, false},
        {L"", false},
        {cut.c_str(), false},                   // a prefix is no match
        {longer.c_str(), false},
        {joined.c_str(), false},                // entries need a separator
        {prefixed.c_str(), false},              // a malformed entry matches nothing
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsListedThumbprint(StringPtr(_THUMBPRINT_A), StringPtr(c.list)), c.listed) << c.list;

    // A thumbprint that is no thumbprint is never listed, whatever the list.
    EXPECT_FALSE(IsListedThumbprint(StringPtr(L""), StringPtr(L"")));
    // A 63-digit thumbprint is refused even when the list holds exactly that text, so a match
    // needs a well-formed thumbprint on both sides.
    EXPECT_FALSE(IsListedThumbprint(StringPtr(cut.c_str()), StringPtr(cut.c_str())));
    // Normalizing drops the colons and lowercases, which gives back the plain form of A.
    EXPECT_STREQ(NormalizeThumbprint(StringPtr(colons.c_str())).Get(), _THUMBPRINT_A);
    // Text that is not hex normalizes to the empty string, which is never listed.
    EXPECT_STREQ(NormalizeThumbprint(StringPtr(L"zz")).Get(), L"");
}

TEST(SignerThumbprints, ASignerPassesOnlyAsAListedPairInOneOfTheAskedRoles)
{
    SignerList list;
    // Entries are separated by ';', and roles within an entry by ','. B is listed for the hall
    // under "Other Name", and A is listed for publisher and companion under the test signer.
    ASSERT_TRUE(list.Parse(StringPtr((std::wstring(L"hall|") + _THUMBPRINT_B + L"|Other Name;publisher,companion|" +
                                      _THUMBPRINT_A + L"|" + _TEST_SIGNER)
                                         .c_str())));
    struct Case
    {
        const wchar_t* name;
        const wchar_t* thumbprint;
        // A bitmask of asked roles. A case passes when any one of them is among the entry's roles,
        // as HALL|COMPANION does for A, and 0 asks for none.
        _dword         roles;
        bool           accepted;
    };
    // Name and thumbprint must both come from the same entry, and the name is compared
    // case-sensitively, so "tavro test signer" fails.
    const Case cases[] = {
        {_TEST_SIGNER, _THUMBPRINT_A, _SIGNS_PUBLISHER_CODE, true},
        {_TEST_SIGNER, _THUMBPRINT_A, _SIGNS_COMPANION, true},
        {_TEST_SIGNER, _THUMBPRINT_A, _SIGNS_HALL | _SIGNS_COMPANION, true},
        {_TEST_SIGNER, _THUMBPRINT_A, _SIGNS_HALL, false},           // listed, but not for the hall
        {L"Other Name", _THUMBPRINT_B, _SIGNS_HALL, true},
        {L"Other Name", _THUMBPRINT_B, _SIGNS_PUBLISHER_CODE, false},
        {_TEST_SIGNER, _THUMBPRINT_B, _SIGNS_PUBLISHER_CODE, false},  // right name, another listed key
        {L"Other Name", _THUMBPRINT_A, _SIGNS_PUBLISHER_CODE, false}, // a listed name on another's key
        {L"Someone Else", _THUMBPRINT_A, _SIGNS_PUBLISHER_CODE, false},
        {L"tavro test signer", _THUMBPRINT_A, _SIGNS_PUBLISHER_CODE, false},
        {L"", _THUMBPRINT_A, _SIGNS_PUBLISHER_CODE, false},
        {_TEST_SIGNER, L"", _SIGNS_PUBLISHER_CODE, false},
        {_TEST_SIGNER, _THUMBPRINT_A, 0, false},
    };
    for (const Case& c : cases)
    {
        SignerCertificate signer;
        signer.mName = String(c.name);
        signer.mThumbprint = String(c.thumbprint);
        AcceptedSigners accepted = {&list, c.roles};
        // The case's index in the table labels any failure.
        EXPECT_EQ(IsAcceptedSigner(signer, accepted), c.accepted) << (&c - cases);
    }
    // No list, or an empty one, accepts nobody.
    SignerCertificate signer;
    signer.mName = String(_TEST_SIGNER);
    signer.mThumbprint = String(_THUMBPRINT_A);
    AcceptedSigners none = {nullptr, _SIGNS_PUBLISHER_CODE};
    EXPECT_FALSE(IsAcceptedSigner(signer, none));
    SignerList empty;
    AcceptedSigners nobody = {&empty, _SIGNS_PUBLISHER_CODE};
    EXPECT_FALSE(IsAcceptedSigner(signer, nobody));
}

TEST(SignerThumbprints, TheVerifiedSignersCertificateIsTheOneThatSigned)
{
    std::wstring thumbprint = FixtureThumbprint();
    // A thumbprint read from the file that is not 64 characters means the fixtures are broken, so
    // the test stops.
    ASSERT_EQ(thumbprint.size(), 64u);
    SignerCertificate signer;
    ASSERT_TRUE(GetVerifiedSigner(Fixture(L"signed.exe").c_str(), signer));
    EXPECT_STREQ(signer.mName.Get(), _TEST_SIGNER);
    EXPECT_EQ(std::wstring(signer.mThumbprint.Get()), thumbprint);

    for (const wchar_t* file : {L"unsigned.exe", L"tampered.exe", L"missing.exe"})
    {
        // Seeding the name and keeping the thumbprint from the successful call shows that a failed
        // call clears both fields rather than leaving stale values.
        signer.mName = String(L"x");
        EXPECT_FALSE(GetVerifiedSigner(Fixture(file).c_str(), signer)) << file;
        EXPECT_STREQ(signer.mName.Get(), L"") << file;
        EXPECT_STREQ(signer.mThumbprint.Get(), L"") << file;
    }
}

// Files signed by an attacker who knows the accepted name, and has the
// accepted certificate at hand, but not its key.
TEST(SignerThumbprints, OnlyTheListedCertificatesKeyPassesTheFileCheck)
{
    std::wstring thumbprint = FixtureThumbprint();
    ASSERT_EQ(thumbprint.size(), 64u);
    // Lists the real certificate of signed.exe for publisher code, so only a file signed with its
    // key should pass.
    SignerList list = OneSigner(L"publisher", thumbprint, _TEST_SIGNER);
    AcceptedSigners accepted = {&list, _SIGNS_PUBLISHER_CODE};
    struct Case
    {
        const wchar_t* file;
        bool           passes;
    };
    const Case cases[] = {
        {L"signed.exe", true},
        {L"otherkey.exe", false},      // the accepted name, another key
        {L"impostor.exe", false},      // the accepted name and serial, the accepted certificate beside it
        {L"othersigner.exe", false},
        {L"unsigned.exe", false},
        {L"tampered.exe", false},
        {L"missing.exe", false},
    };
    for (const Case& c : cases)
    {
        // Every fixture except missing.exe must exist, so a false result comes from the check and
        // not from an absent file.
        if (std::wstring(c.file) != L"missing.exe")
            ASSERT_NE(GetFileAttributesW(Fixture(c.file).c_str()), INVALID_FILE_ATTRIBUTES) << c.file;
        LogCapture log;
        EXPECT_EQ(VerifyFileSigner(Fixture(c.file).c_str(), accepted), c.passes) << c.file;
        // A refusal says why, with the signer's certificate when there is one.
        EXPECT_EQ(log.ErrorContains(L"[TG] "), !c.passes) << c.file;
    }
    // The same file passes only while its certificate is listed, and only
    // in the roles it is listed for.
    SignerList otherList = OneSigner(L"publisher", _THUMBPRINT_B, _TEST_SIGNER);
    AcceptedSigners other = {&otherList, _SIGNS_PUBLISHER_CODE};
    // The same file fails once the listed thumbprint is another one, even though the name still
    // matches.
    EXPECT_FALSE(VerifyFileSigner(Fixture(L"signed.exe").c_str(), other));
    AcceptedSigners hall = {&list, _SIGNS_HALL};
    // The right entry, but asked only for the hall role, for which it is not listed.
    EXPECT_FALSE(VerifyFileSigner(Fixture(L"signed.exe").c_str(), hall));
}
