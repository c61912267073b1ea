// The publisher's sites, over libpsl's built-in public suffix list.
#include "Launcher/Browser/PublisherSites.h"

#include <libpsl.h>

#include "Common/WebAddress.h"

namespace Tavro
{

namespace
{

// Longest host name DNS allows, plus a trailing dot.
const _dword _MAX_HOST = 254;

bool IsDigit(wchar_t c)
{
    return c >= L'0' && c <= L'9';
}

bool IsHexDigit(wchar_t c)
{
    return IsDigit(c) || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F');
}

// True when the label [begin, end) reads as a number in an IPv4 address:
// decimal or octal digits ("0300"), or "0x" and hexadecimal digits ("0x1",
// and "0x" alone, which is 0).
bool IsNumberLabel(const wchar_t* begin, const wchar_t* end)
{
    if (begin == end)
        return _false;
    if (end - begin >= 2 && begin[0] == L'0' && (begin[1] == L'x' || begin[1] == L'X'))
    {
        for (const wchar_t* c = begin + 2; c < end; c++)
            if (!IsHexDigit(*c))
                return _false;
        return _true;
    }
    for (const wchar_t* c = begin; c < end; c++)
        if (!IsDigit(*c))
            return _false;
    return _true;
}

// True when a browser reads the host (without its trailing dot) as an IPv4
// address or refuses it: its last label is a number in any base. Such a host
// is an address in one of its written forms ("10.0.0.0x1", "0300.0250.0.1",
// "0x7f.1", "3232235521"), never a name under a suffix.
bool EndsInNumber(StringPtr host)
{
    const wchar_t* text = host.Get();
    const wchar_t* end = text + host.Length();
    const wchar_t* start = end;
    while (start != text && start[-1] != L'.')
        start--;
    return IsNumberLabel(start, end);
}

// True when a "\" stands in the authority: a browser ends the host there,
// other readers go on to the next "/".
bool HasBackslashInAuthority(StringPtr url)
{
    _dword scheme = url.FindText(StringPtr(L"://"));
    if (scheme == (_dword) -1)
        return _false;
    for (const wchar_t* c = url.Get() + scheme + 3; *c != 0 && *c != L'/' && *c != L'?' && *c != L'#'; c++)
        if (*c == L'\\')
            return _true;
    return _false;
}

} // namespace

void PublisherSites::AddAddress(StringPtr url)
{
    String site = GetSite(StringPtr(GetHost(url)));
    if (site.IsEmpty())
        return;
    for (_dword i = 0; i < mSites.GetLength(); i++)
        if (StringPtr(mSites[i]).Equals(StringPtr(site)))
            return;
    mSites.Add(site);
}

void PublisherSites::Clear()
{
    mSites.FreeData();
}

bool PublisherSites::IsOnSites(StringPtr url) const
{
    String site = GetSite(StringPtr(GetHost(url)));
    if (site.IsEmpty())
        return _false;
    for (_dword i = 0; i < mSites.GetLength(); i++)
        if (StringPtr(mSites[i]).Equals(StringPtr(site)))
            return _true;
    return _false;
}

bool PublisherSites::IsGamePage(StringPtr url, const Array<String>& quietURLs) const
{
    bool quiet = _false;
    for (_dword i = 0; i < quietURLs.GetLength() && !quiet; i++)
        quiet = url.FindText(StringPtr(quietURLs[i])) != (_dword) -1;
    return quiet && IsOnSites(url);
}

String PublisherSites::GetHost(StringPtr url)
{
    if (HasBackslashInAuthority(url))
        return String();
    String origin = WebAddress::GetOrigin(url);
    _dword start = StringPtr(origin).FindText(StringPtr(L"://"));
    _dword colon = StringPtr(origin).FindLast(L':');
    if (start == (_dword) -1 || colon == (_dword) -1 || colon <= start + 3)
        return String();
    return origin.SubString(start + 3, colon - start - 3);
}

String PublisherSites::GetSite(StringPtr host)
{
    _dword length = host.Length();
    // A trailing dot names the same host.
    if (length > 0 && host.Get()[length - 1] == L'.')
        length--;
    if (length == 0 || length > _MAX_HOST)
        return String();
    String name(host, length);
    name.ToLowerAscii();
    if (StringPtr(name).Find(L'.') == (_dword) -1 || EndsInNumber(StringPtr(name)))
        return name;

    // GetHost lets only ASCII through; anything else is not looked up.
    char narrow[_MAX_HOST + 1];
    for (_dword i = 0; i < length; i++)
    {
        wchar_t c = name.GetCharAt(i);
        if (c == 0 || c > 0x7E)
            return String();
        narrow[i] = (char) (c >= L'A' && c <= L'Z' ? c - L'A' + L'a' : c);
    }
    narrow[length] = 0;
    const char* domain = psl_registrable_domain(psl_builtin(), narrow);
    if (domain == _null)
        return name;
    return name.SubString((_dword) (domain - narrow));
}

} // namespace Tavro
