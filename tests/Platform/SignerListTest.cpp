// The accepted-signer list: how a list text is read (the settings' form),
// what a malformed entry does, and that the build's own list holds its
// signers in their roles.
#include <gtest/gtest.h>

#include <string>

#include "Platform/CodeSignature.h"
#include "Platform/SignerList.h"

using namespace Tavro;

namespace
{

// Two well-formed thumbprints of 64 lower-case hexadecimal digits, used as parser input and in the
// build-list checks.
const wchar_t* const _A = L"00124fa0096e215cce2ca53be74b9adee3c76d386a347feecd717517c932f8bb";
const wchar_t* const _B = L"e6bd8d45256c7e9de112c99770d8ba9c569e700c30f094d322749fa04253be30";

std::wstring Upper(const std::wstring& text)
{
    std::wstring upper = text;
    for (wchar_t& c : upper)
        c = (wchar_t) towupper(c);
    return upper;
}

// Puts ':' between each pair of characters; for example "00124f" becomes "00:12:4f". The parser
// must accept thumbprints in this form.
std::wstring Colons(const std::wstring& text)
{
    std::wstring paired;
    for (size_t i = 0; i < text.size(); i += 2)
        paired += (i == 0 ? L"" : L":") + text.substr(i, 2);
    return paired;
}

// The list's entries as "roles-bits|thumbprint|name" lines.
std::wstring Entries(const SignerList& list)
{
    std::wstring text;
    for (_dword i = 0; i < list.GetCount(); i++)
        text += std::to_wstring(list.Get(i).mRoles) + L"|" + list.Get(i).mThumbprint.Get() + L"|" +
                list.Get(i).mName.Get() + L"\n";
    return text;
}

} // namespace

TEST(SignerList, ReadsEntriesOfRolesThumbprintAndName)
{
    const std::wstring a = _A;
    const std::wstring b = _B;
    struct Case
    {
        const char*  label;
        std::wstring text;
        bool         whole;
        std::wstring entries;
    };
    // The expected lines show the role bits: publisher 1, hall 2, companion 4, so all three
    // together give 7. A thumbprint comes back lower case and without colons. whole is false as
    // soon as any entry is dropped.
    const Case cases[] = {
        {"one publisher", L"publisher|" + a + L"|Tavro3D Publisher", true, L"1|" + a + L"|Tavro3D Publisher\n"},
        {"roles combine", L"publisher,hall,companion|" + a + L"|P", true, L"7|" + a + L"|P\n"},
        {"blanks around roles and thumbprint", L" hall , companion | " + a + L" |Maker", true,
         L"6|" + a + L"|Maker\n"},
        {"upper case and ':' pairs", L"hall|" + Colons(Upper(a)) + L"|Maker", true, L"2|" + a + L"|Maker\n"},
        // The name runs to the entry's end: ',', '|', ':' and blanks are its own.
        {"name with separators", L"companion|" + a + L"|Vendor, Inc. | Games: Ltd", true,
         L"4|" + a + L"|Vendor, Inc. | Games: Ltd\n"},
        {"non-ASCII name", L"hall|" + a + L"|\x6df1\x5733\x5e02 Company", true, L"2|" + a + L"|\x6df1\x5733\x5e02 Company\n"},
        {"entries by ';' and line ends", L"publisher|" + a + L"|P;hall|" + b + L"|H\r\ncompanion|" + b + L"|V\n", true,
         L"1|" + a + L"|P\n2|" + b + L"|H\n4|" + b + L"|V\n"},
        {"empty entries", L";;\n publisher|" + a + L"|P;\n", true, L"1|" + a + L"|P\n"},
        {"empty text", L"", true, L""},
        // Malformed entries are left out; the good ones stay.
        {"unknown role", L"Publisher|" + a + L"|P;hall|" + b + L"|H", false, L"2|" + b + L"|H\n"},
        {"no role", L"|" + a + L"|P", false, L""},
        {"an empty role", L"publisher,|" + a + L"|P", false, L""},
        {"short thumbprint", L"publisher|" + a.substr(1) + L"|P", false, L""},
        {"not hexadecimal", L"publisher|" + a.substr(1) + L"g|P", false, L""},
        {"no name", L"publisher|" + a + L"|", false, L""},
        {"no name field", L"publisher|" + a, false, L""},
        {"only a thumbprint", a, false, L""},
    };
    for (const Case& c : cases)
    {
        // A fresh list for each case, so only this text's entries are counted.
        SignerList list;
        EXPECT_EQ(list.Parse(StringPtr(c.text.c_str())), c.whole) << c.label;
        EXPECT_EQ(Entries(list), c.entries) << c.label;
    }
}

TEST(SignerList, ReadingAgainReplacesTheList)
{
    SignerList list;
    ASSERT_TRUE(list.Parse(StringPtr((std::wstring(L"hall|") + _A + L"|H").c_str())));
    // The second text's entry is all that remains, so Parse replaces the list rather than adding
    // to it.
    ASSERT_TRUE(list.Parse(StringPtr((std::wstring(L"companion|") + _B + L"|V").c_str())));
    EXPECT_EQ(Entries(list), std::wstring(L"4|") + _B + L"|V\n");
}

// The build lists its test signers (cmake/TavroSigners.cmake): the publisher
// only for the publisher's code, the hall maker only for the hall, the
// vendor only for companions.
TEST(SignerList, TheBuildListsEachTestSignerInItsOwnRole)
{
    // The signer list built into the program, read here without changes.
    const SignerList& build = SignerList::Build();
    struct Case
    {
        const wchar_t* name;
        _dword         roles;
    };
    const Case cases[] = {
        {L"Tavro Test Hall Maker", _SIGNS_HALL},
        {L"Tavro Test Vendor", _SIGNS_COMPANION},
    };
    for (const Case& c : cases)
    {
        bool found = false;
        for (_dword i = 0; i < build.GetCount(); i++)
            if (std::wstring(build.Get(i).mName.Get()) == c.name)
            {
                found = true;
                EXPECT_EQ(build.Get(i).mRoles, c.roles) << build.Get(i).mName.Get();
                SignerCertificate signer;
                signer.mName = build.Get(i).mName;
                signer.mThumbprint = build.Get(i).mThumbprint;
                EXPECT_TRUE(build.Accepts(signer, c.roles));
                // ~c.roles & 7u gives every other role within the three bits. For the hall (2) it
                // is 5, publisher and companion, and the signer must not be accepted for that.
                EXPECT_FALSE(build.Accepts(signer, ~c.roles & 7u));
            }
        EXPECT_TRUE(found) << c.name;
    }
    bool publisher = false;
    for (_dword i = 0; i < build.GetCount(); i++)
        publisher = publisher || build.Get(i).mRoles == _SIGNS_PUBLISHER_CODE;
    EXPECT_TRUE(publisher);
}
