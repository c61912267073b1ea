// Parsing the page language, URLs, and fetching pages through WinINet.
#include "Page.h"

#include <wininet.h>

#include <cstdarg>
#include <cwchar>
#include <cwctype>

#include "Support/Utf8Text.h"

namespace WebBrowserStandIn
{

namespace
{

// LoadPage fetches an iframe only while the parent's depth is below this. The top page is depth 0,
// so frames can nest down to depth 4.
const int _MAX_FRAME_DEPTH = 4;

bool SameNoCase(const std::wstring& a, const std::wstring& b)
{
    // The size check comes first, so _wcsicmp runs only on strings of equal length.
    return a.size() == b.size() && _wcsicmp(a.c_str(), b.c_str()) == 0;
}

std::wstring Lower(std::wstring text)
{
    for (wchar_t& c : text)
        c = (wchar_t) towlower(c);
    return text;
}

// RFC 3986: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":" at the start.
bool HasScheme(const std::wstring& reference)
{
    auto letter = [](wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); };
    if (reference.empty() || !letter(reference[0]))
        return false;
    for (size_t i = 1; i < reference.size(); i++)
    {
        wchar_t c = reference[i];
        if (c == L':')
            return true;
        if (!letter(c) && !(c >= L'0' && c <= L'9') && c != L'+' && c != L'-' && c != L'.')
            return false;
    }
    return false;
}

bool IsNameChar(wchar_t c)
{
    // A name ends at white space, '>', '/', '=', '<' or a NUL. Anything else, quotes included,
    // counts as part of a name.
    return c != 0 && !iswspace(c) && c != L'>' && c != L'/' && c != L'=' && c != L'<';
}

// Reads one tag's attributes from position at; stops behind its '>'.
void ReadAttributes(const std::wstring& text, size_t& at, Element& element)
{
    // On return, at is just behind the tag's '>', or at the end of the text when the tag is never
    // closed.
    while (at < text.size() && text[at] != L'>')
    {
        if (iswspace(text[at]) || text[at] == L'/')
        {
            at++;
            continue;
        }
        size_t start = at;
        while (at < text.size() && IsNameChar(text[at]))
            at++;
        // A character that cannot start a name, such as a stray '=', is stepped over, so the loop
        // always advances.
        if (at == start)
        {
            at++;
            continue;
        }
        std::wstring name = text.substr(start, at - start);
        while (at < text.size() && iswspace(text[at]))
            at++;
        // An attribute written without '=' keeps an empty value.
        std::wstring value;
        if (at < text.size() && text[at] == L'=')
        {
            at++;
            while (at < text.size() && iswspace(text[at]))
                at++;
            if (at < text.size() && (text[at] == L'"' || text[at] == L'\''))
            {
                wchar_t quote = text[at++];
                // An unclosed quote takes the rest of the text as the value. at then stops at the
                // end, which ends the outer loop. For a="x y", the value is "x y" and at lands
                // just past the closing quote.
                size_t close  = text.find(quote, at);
                if (close == std::wstring::npos)
                    close = text.size();
                value = text.substr(at, close - at);
                at    = close < text.size() ? close + 1 : close;
            }
            else
            {
                start = at;
                // Only white space or '>' ends an unquoted value, so a=b/> gives the value "b/".
                while (at < text.size() && !iswspace(text[at]) && text[at] != L'>')
                    at++;
                value = text.substr(start, at - start);
            }
        }
        // Quoted and unquoted values both have their entities decoded. Repeated names are all kept
        // in order, and Find returns the first.
        element.attributes.emplace_back(name, DecodeEntities(value));
    }
    // Steps over the '>' so the caller resumes after the tag.
    if (at < text.size())
        at++;
}

struct FetchResult
{
    DWORD status = 0;
    std::wstring finalUrl;
    std::string body;
};

HINTERNET Session()
{
    // The session opens once, on the first call, with a direct connection, and is kept for the
    // process. If opening fails it stays null, and every Fetch then returns status 0.
    static HINTERNET session = InternetOpenW(L"WebBrowserStandIn/1.0", INTERNET_OPEN_TYPE_DIRECT, nullptr,
                                             nullptr, 0);
    return session;
}

FetchResult Fetch(const std::wstring& url)
{
    FetchResult result;
    result.finalUrl = url;
    HINTERNET request = Session() == nullptr
                            ? nullptr
                            : InternetOpenUrlW(Session(), url.c_str(), nullptr, 0,
                                               INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE |
                                                   INTERNET_FLAG_NO_UI,
                                               0);
    // When the URL cannot be opened, the result keeps status 0 and the requested URL, which
    // LoadPage treats as not loaded.
    if (request == nullptr)
        return result;
    DWORD size = sizeof(result.status);
    // A failed status query, for example on a non-HTTP URL, leaves status 0.
    if (!HttpQueryInfoW(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &result.status, &size, nullptr))
        result.status = 0;
    wchar_t finalUrl[2048];
    DWORD length = sizeof(finalUrl);
    // INTERNET_OPTION_URL gives the URL after redirects; its length is in bytes. If the call
    // fails, the requested URL stays.
    if (InternetQueryOptionW(request, INTERNET_OPTION_URL, finalUrl, &length))
        result.finalUrl = finalUrl;
    char buffer[4096];
    DWORD read = 0;
    // Reading stops when InternetReadFile fails or reports 0 bytes, which marks the end of the
    // body.
    while (InternetReadFile(request, buffer, sizeof(buffer), &read) && read > 0)
        result.body.append(buffer, read);
    InternetCloseHandle(request);
    return result;
}

// "5;url=/next" -> 5 and "/next".
void ReadRefresh(const std::wstring& content, Page& page)
{
    // _wtoi reads only the leading number, so "5;url=/next" gives 5 and content without leading
    // digits gives 0.
    page.refreshSeconds = _wtoi(content.c_str());
    // "url=" is found case-insensitively, but the URL is cut from the content as written, after
    // those 4 characters. Without "url=", the page refreshes to itself.
    size_t at = Lower(content).find(L"url=");
    if (at != std::wstring::npos)
        page.refreshUrl = ResolveUrl(page.url, content.substr(at + 4));
    else
        page.refreshUrl = page.url;
}

} // namespace

std::wstring DecodeEntities(const std::wstring& text)
{
    static const std::pair<const wchar_t*, wchar_t> named[] = {
        {L"amp", L'&'}, {L"lt", L'<'}, {L"gt", L'>'}, {L"quot", L'"'}, {L"apos", L'\''},
    };
    std::wstring out;
    for (size_t i = 0; i < text.size(); i++)
    {
        // Each '&' looks for the next ';' anywhere later in the text. Without one, the '&' is
        // copied and scanning goes on after it.
        size_t end = text[i] == L'&' ? text.find(L';', i) : std::wstring::npos;
        if (end == std::wstring::npos)
        {
            out += text[i];
            continue;
        }
        std::wstring name = text.substr(i + 1, end - i - 1);
        bool done = false;
        if (name.size() > 1 && name[0] == L'#')
        {
            bool hex = name[1] == L'x' || name[1] == L'X';
            // "&#65;" and "&#x41;" both give 'A'. The value is cut to one wchar_t, and a reference
            // with no digits adds a zero character.
            out += (wchar_t) wcstoul(name.c_str() + (hex ? 2 : 1), nullptr, hex ? 16 : 10);
            done = true;
        }
        for (const auto& entry : named)
        {
            if (!done && name == entry.first)
            {
                out += entry.second;
                done = true;
            }
        }
        // Setting i to the ';' lets the loop's i++ move past the whole reference. Unknown names
        // copy only the '&', and the rest is copied as text.
        if (done)
            i = end;
        else
            out += text[i];
    }
    return out;
}

const std::wstring* Element::Find(const std::wstring& name, bool caseSensitive) const
{
    for (const auto& attribute : attributes)
    {
        // Matching is case-insensitive by default, and the first attribute that matches wins.
        if (caseSensitive ? attribute.first == name : SameNoCase(attribute.first, name))
            return &attribute.second;
    }
    return nullptr;
}

std::vector<Element> ParseElements(const std::wstring& text)
{
    std::vector<Element> elements;
    size_t at = 0;
    while ((at = text.find(L'<', at)) != std::wstring::npos)
    {
        at++;
        // A comment is skipped whole, so tags inside it are never parsed. An unclosed comment ends
        // the parse.
        if (text.compare(at, 3, L"!--") == 0)
        {
            size_t end = text.find(L"-->", at);
            at = end == std::wstring::npos ? text.size() : end + 3;
            continue;
        }
        // Closing tags and declarations such as <!DOCTYPE> produce no element.
        if (at < text.size() && (text[at] == L'/' || text[at] == L'!'))
        {
            size_t end = text.find(L'>', at);
            at = end == std::wstring::npos ? text.size() : end + 1;
            continue;
        }
        size_t start = at;
        while (at < text.size() && IsNameChar(text[at]))
            at++;
        // A '<' not followed by a name, as in "a < b", is left as text. at is already past it, so
        // the search moves on.
        if (at == start)
            continue;
        Element element;
        // Tag names are lower-cased here, while attribute names keep the case they were written
        // in.
        element.tag = Lower(text.substr(start, at - start));
        ReadAttributes(text, at, element);
        elements.push_back(element);
    }
    return elements;
}

std::wstring ResolveUrl(const std::wstring& base, const std::wstring& reference)
{
    if (HasScheme(reference))
        return reference;
    size_t scheme = base.find(L"://");
    // root is the index of the first '/' after "://", or the end of base when there is none.
    size_t root   = scheme == std::wstring::npos ? std::wstring::npos : base.find(L'/', scheme + 3);
    if (root == std::wstring::npos)
        root = base.size();
    if (!reference.empty() && reference[0] == L'/')
        return base.substr(0, root) + reference;
    size_t query = base.find(L'?', root);
    std::wstring path = base.substr(0, query);
    size_t slash = path.rfind(L'/');
    // A slash before root can only belong to "://", so the base has no path, and one is started at
    // the root.
    if (slash == std::wstring::npos || slash < root)
        return base.substr(0, root) + L"/" + reference;
    return path.substr(0, slash + 1) + reference;
}

std::wstring HostOf(const std::wstring& url)
{
    size_t scheme = url.find(L"://");
    size_t start  = scheme == std::wstring::npos ? 0 : scheme + 3;
    size_t end    = url.find_first_of(L"/?#", start);
    return Lower(url.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start));
}

std::shared_ptr<Page> LoadPage(const std::wstring& url, int depth)
{
    auto page = std::make_shared<Page>();
    page->url = url;
    FetchResult fetched = Fetch(url);
    page->status = fetched.status;
    page->url    = fetched.finalUrl;
    // A status outside 200..399, including 0 for no answer, returns a page with only url and
    // status set: no elements, text, frames or refresh.
    page->loaded = fetched.status >= 200 && fetched.status < 400;
    if (!page->loaded)
        return page;
    std::wstring source = TavroTest::Wide(fetched.body);
    page->elements = ParseElements(source);
    page->text = ReadPageText(source);
    for (const Element& element : page->elements)
    {
        const std::wstring* source = element.tag == L"iframe" ? element.Find(L"src") : nullptr;
        if (source != nullptr && depth < _MAX_FRAME_DEPTH)
        {
            // Frames are resolved against the parent's URL after redirects and loaded depth-first
            // in document order. A frame that fails to load is still added, with loaded false.
            auto frame = LoadPage(ResolveUrl(page->url, *source), depth + 1);
            // Hosts are compared as lower-case host:port, so the same host on another port counts
            // as another host.
            frame->otherHost = HostOf(frame->url) != HostOf(page->url);
            page->frames.push_back(frame);
        }
        const std::wstring* equiv = element.tag == L"meta" ? element.Find(L"http-equiv") : nullptr;
        const std::wstring* content = element.Find(L"content");
        // Every refresh meta is read, so the last one in document order sets refreshSeconds and
        // refreshUrl.
        if (equiv != nullptr && content != nullptr && SameNoCase(*equiv, L"refresh"))
            ReadRefresh(*content, *page);
    }
    return page;
}

} // namespace WebBrowserStandIn
