// The accepted signers of code.
#include "Platform/SignerList.h"

#include "BuildSigners.h"
#include "Platform/CodeSignature.h"

namespace Tavro
{

namespace
{

// Maps a role word of a list entry to its SignerRole bit.
struct RoleName
{
    const wchar_t* mName;
    _dword         mRole;
};

const RoleName _ROLES[] = {
    {L"publisher", _SIGNS_PUBLISHER_CODE},
    {L"hall", _SIGNS_HALL},
    {L"companion", _SIGNS_COMPANION},
};

// Only space and tab count as blanks; line ends never reach here, since Parse splits on them.
bool IsBlank(wchar_t c)
{
    return c == L' ' || c == L'\t';
}

// The text without blanks at either end.
String Trimmed(const wchar_t* text, _dword length)
{
    while (length > 0 && IsBlank(text[0]))
    {
        text++;
        length--;
    }
    while (length > 0 && IsBlank(text[length - 1]))
        length--;
    return String(text, length);
}

// The role bits of a ','-separated role text; 0 when a role is unknown or
// there is none.
_dword ReadRoles(StringPtr text)
{
    _dword roles = 0;
    const wchar_t* at = text.Get();
    const wchar_t* end = at + text.Length();
    // Uses <= so the piece after the last ',' is read too; an empty text or a trailing ',' gives
    // an empty name, which matches no role and makes the result 0. Example: "publisher, hall"
    // gives 1 | 2 = 3.
    while (at <= end)
    {
        const wchar_t* stop = at;
        while (stop < end && *stop != L',')
            stop++;
        String name = Trimmed(at, (_dword) (stop - at));
        _dword role = 0;
        for (const RoleName& known : _ROLES)
            if (StringPtr(name).Equals(StringPtr(known.mName)))
                role = known.mRole;
        // One unknown word rejects the whole text rather than dropping that role.
        if (role == 0)
            return 0;
        roles |= role;
        at = stop + 1;
    }
    return roles;
}

} // namespace

bool SignerList::AddEntry(StringPtr entry)
{
    const wchar_t* text = entry.Get();
    _dword length = entry.Length();
    _dword first = 0;
    while (first < length && text[first] != L'|')
        first++;
    _dword second = first + 1;
    while (second < length && text[second] != L'|')
        second++;
    // Both '|' are needed: for "publisher|abc" the second scan runs to the length and the entry is
    // refused.
    if (second >= length)
        return _false;
    ListedSigner signer;
    signer.mRoles = ReadRoles(StringPtr(Trimmed(text, first)));
    signer.mThumbprint = NormalizeThumbprint(StringPtr(Trimmed(text + first + 1, second - first - 1)));
    // The name keeps everything after the second '|', further '|' and leading blanks included.
    signer.mName = String(text + second + 1, length - second - 1);
    if (signer.mRoles == 0 || signer.mThumbprint.IsEmpty() || signer.mName.IsEmpty())
        return _false;
    return mSigners.Add(signer) != (_dword) -1;
}

bool SignerList::Parse(StringPtr text)
{
    // Starts from an empty list, so a second Parse replaces the list rather than extending it.
    mSigners = Array<ListedSigner>();
    bool whole = _true;
    const wchar_t* at = text.Get();
    const wchar_t* end = at + text.Length();
    while (at < end)
    {
        const wchar_t* stop = at;
        while (stop < end && *stop != L';' && *stop != L'\n' && *stop != L'\r')
            stop++;
        String entry = Trimmed(at, (_dword) (stop - at));
        // Empty pieces, such as the one between '\r' and '\n', are skipped without marking the
        // text as malformed.
        if (!entry.IsEmpty() && !AddEntry(StringPtr(entry)))
            whole = _false;
        at = stop + 1;
    }
    return whole;
}

bool SignerList::Accepts(const SignerCertificate& signer, _dword roles) const
{
    // The certificate's thumbprint goes through the same normalising as the listed ones, so both
    // sides compare in one form.
    String thumbprint = NormalizeThumbprint(StringPtr(signer.mThumbprint));
    if (thumbprint.IsEmpty() || signer.mName.IsEmpty())
        return _false;
    for (_dword i = 0; i < mSigners.GetLength(); i++)
    {
        const ListedSigner& listed = mSigners[i];
        // The role mask only has to share one bit: asking for 3 accepts a signer listed for hall
        // alone.
        if ((listed.mRoles & roles) != 0 && StringPtr(listed.mThumbprint).Equals(StringPtr(thumbprint)) &&
            StringPtr(listed.mName).Equals(StringPtr(signer.mName)))
            return _true;
    }
    return _false;
}

namespace
{

SignerList ReadBuildSigners()
{
    SignerList list;
    // The result of Parse is not kept, so a malformed build entry is simply absent from the list.
    list.Parse(StringPtr(TAVRO_BUILD_SIGNERS));
    return list;
}

} // namespace

const SignerList& SignerList::Build()
{
    // Read once, by whichever thread asks first (the checks of fetched engine
    // files run on worker threads); the language makes the others wait.
    static const SignerList sBuild = ReadBuildSigners();
    return sBuild;
}

} // namespace Tavro
