// Web addresses as texts.
#include "Common/WebAddress.h"

namespace Tavro
{

namespace
{

const wchar_t* const _MASK = L"*";

bool EndsAuthority(wchar_t character)
{
    return character == 0 || character == L'/' || character == L'\\' || character == L'?' || character == L'#';
}

// Index just past "://", or -1 when the text has no scheme of letters,
// digits, "+", "-" or ".".
_dword AfterScheme(StringPtr url)
{
    const wchar_t* text = url.Get();
    _dword i = 0;
    while ((text[i] >= L'a' && text[i] <= L'z') || (text[i] >= L'A' && text[i] <= L'Z') ||
           (text[i] >= L'0' && text[i] <= L'9') || text[i] == L'+' || text[i] == L'-' || text[i] == L'.')
        i++;
    if (i == 0 || text[i] != L':' || text[i + 1] != L'/' || text[i + 2] != L'/')
        return (_dword) -1;
    return i + 3;
}

// Index where the authority of a web address begins as a browser reads it:
// after "http:" or "https:" any run of "/" and "\" (none included) is
// skipped. -1 for any other text.
_dword AfterWebScheme(StringPtr url)
{
    _dword i = 0;
    if (url.StartsWith(StringPtr(L"http:"), _false))
        i = 5;
    else if (url.StartsWith(StringPtr(L"https:"), _false))
        i = 6;
    else
        return (_dword) -1;
    while (url.Get()[i] == L'/' || url.Get()[i] == L'\\')
        i++;
    return i;
}

// End of the authority that begins at start.
_dword AuthorityEnd(StringPtr url, _dword start)
{
    const wchar_t* text = url.Get();
    _dword end = start;
    while (!EndsAuthority(text[end]))
        end++;
    return end;
}

// Index of the last "@" within [start, end), or -1.
_dword UserInfoEnd(StringPtr url, _dword start, _dword end)
{
    for (_dword i = end; i > start; i--)
        if (url.Get()[i - 1] == L'@')
            return i - 1;
    return (_dword) -1;
}

bool IsHostCharacter(wchar_t character)
{
    return (character >= L'a' && character <= L'z') || (character >= L'0' && character <= L'9') ||
           character == L'.' || character == L'-' || character == L'_';
}

// The port's digits as a number; -1 when empty, not a number or above 65535.
long ParsePort(const String& digits)
{
    if (digits.IsEmpty() || digits.Length() > 5)
        return -1;
    long port = 0;
    for (_dword i = 0; i < digits.Length(); i++)
    {
        wchar_t c = digits.GetCharAt(i);
        if (c < L'0' || c > L'9')
            return -1;
        port = port * 10 + (c - L'0');
    }
    return port <= 65535 ? port : -1;
}

// "name=*" for a query part with a value, "*" for one without; an empty
// part stays empty.
void AppendMaskedPart(String& out, StringPtr query, _dword begin, _dword end)
{
    if (begin == end)
        return;
    for (_dword i = begin; i < end; i++)
        if (query.Get()[i] == L'=')
        {
            out.Insert(out.Length(), query.Offset(begin), i - begin + 1);
            out.AppendText(_MASK);
            return;
        }
    out.AppendText(_MASK);
}

// The path [begin, end) as logs show it: the parameters of a segment (after
// its ";", as in ";jsessionid=...") masked part by part like query values.
void AppendPathForLog(String& out, StringPtr url, _dword begin, _dword end)
{
    const wchar_t* text = url.Get();
    _dword i = begin;
    while (i < end)
    {
        _dword semicolon = i;
        while (semicolon < end && text[semicolon] != L';')
            semicolon++;
        out.Insert(out.Length(), url.Offset(i), semicolon - i);
        if (semicolon == end)
            return;
        // The parameters run to the end of the segment.
        _dword segmentEnd = semicolon + 1;
        while (segmentEnd < end && text[segmentEnd] != L'/' && text[segmentEnd] != L'\\')
            segmentEnd++;
        _dword partStart = semicolon + 1;
        out.AppendText(L";");
        for (_dword at = partStart; at < segmentEnd; at++)
            if (text[at] == L';')
            {
                AppendMaskedPart(out, url, partStart, at);
                out.AppendText(L";");
                partStart = at + 1;
            }
        AppendMaskedPart(out, url, partStart, segmentEnd);
        i = segmentEnd;
    }
}

} // namespace

namespace WebAddress
{

bool IsWeb(StringPtr url)
{
    return url.StartsWith(StringPtr(L"http://"), _false) || url.StartsWith(StringPtr(L"https://"), _false);
}

_dword GetPathEnd(StringPtr url)
{
    const wchar_t* text = url.Get();
    _dword i = 0;
    while (text[i] != 0 && text[i] != L'?' && text[i] != L'#')
        i++;
    return i;
}

String GetOrigin(StringPtr url)
{
    if (!IsWeb(url))
        return String();
    _dword start = AfterScheme(url);
    _dword end = AuthorityEnd(url, start);
    _dword at = UserInfoEnd(url, start, end);
    _dword hostStart = at != (_dword) -1 ? at + 1 : start;
    String authority(url.Offset(hostStart), end - hostStart);
    authority.ToLowerAscii();

    String host = authority;
    String digits;
    _dword colon = StringPtr(authority).FindLast(L':');
    if (colon != (_dword) -1)
    {
        host = authority.SubString(0, colon);
        digits = authority.SubString(colon + 1);
    }
    if (host.IsEmpty())
        return String();
    for (_dword i = 0; i < host.Length(); i++)
        if (!IsHostCharacter(host.GetCharAt(i)))
            return String();

    String scheme(url, start - 3);
    scheme.ToLowerAscii();
    long port = scheme.Length() == 4 ? 80 : 443;
    if (colon != (_dword) -1)
        port = ParsePort(digits);
    if (port < 0)
        return String();
    wchar_t number[8];
    wchar_t* digit = number + 7;
    *digit = 0;
    do
    {
        *--digit = (wchar_t) (L'0' + port % 10);
        port /= 10;
    } while (port != 0);
    String origin = scheme.ConcatText(L"://");
    origin.AppendString(host);
    origin.AppendText(L":");
    origin.AppendText(digit);
    return origin;
}

bool IsSameOrigin(StringPtr a, StringPtr b)
{
    String first = GetOrigin(a);
    return !first.IsEmpty() && StringPtr(first).Equals(StringPtr(GetOrigin(b)));
}

String ForLog(StringPtr url)
{
    _dword pathEnd = GetPathEnd(url);
    String out;
    _dword start = AfterWebScheme(url);
    if (start == (_dword) -1)
        start = AfterScheme(url);
    _dword copied = 0;
    if (start != (_dword) -1)
    {
        // What any reader may take for user information is masked: libcurl
        // reads the authority on past a "\" that ends it for a browser.
        _dword end = start;
        while (end < pathEnd && url.Get()[end] != L'/')
            end++;
        _dword at = UserInfoEnd(url, start, end);
        if (at != (_dword) -1)
        {
            out.Assign(url, start);
            out.AppendText(_MASK);
            copied = at;
        }
    }
    AppendPathForLog(out, url, copied, pathEnd);

    const wchar_t* text = url.Get();
    if (text[pathEnd] == L'?')
    {
        out.AppendText(L"?");
        _dword i = pathEnd + 1;
        _dword partStart = i;
        for (; text[i] != 0 && text[i] != L'#'; i++)
            if (text[i] == L'&')
            {
                AppendMaskedPart(out, url, partStart, i);
                out.AppendText(L"&");
                partStart = i + 1;
            }
        AppendMaskedPart(out, url, partStart, i);
        pathEnd = i;
    }
    if (text[pathEnd] == L'#')
        out.AppendText(text[pathEnd + 1] != 0 ? L"#*" : L"#");
    return out;
}

} // namespace WebAddress

} // namespace Tavro
