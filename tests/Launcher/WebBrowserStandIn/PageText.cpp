// A page's title and plain text, read from its source.
#include "PageText.h"

#include <cwchar>
#include <cwctype>

#include "Page.h"

namespace WebBrowserStandIn
{

namespace
{

// Start and end tags of these names both only end the current paragraph.
const wchar_t* const sBlockTags[] = {
    L"p", L"br", L"div", L"li", L"ul", L"ol", L"tr", L"table", L"hr", L"body", L"head", L"html",
};

// An opening heading tag makes the next paragraph a heading; its closing tag sets the kind back to
// text.
const wchar_t* const sHeadingTags[] = {L"h1", L"h2", L"h3", L"h4", L"h5", L"h6"};

// Tags whose content is not page text.
const wchar_t* const sHiddenTags[] = {L"title", L"script", L"style"};

// Gathers text into paragraphs, white space collapsed.
class Paragraphs
{
public:
    // Paragraphs are appended to out, which must outlive this object. Nothing is written until
    // Break.
    explicit Paragraphs(std::vector<Paragraph>& out) : mOut(out) {}

    void Add(const std::wstring& text)
    {
        for (wchar_t c : text)
        {
            if (iswspace(c))
            {
                // A run of white space becomes one blank, written only before the next non-space
                // character, so leading and trailing space is dropped.
                mSpace = !mCurrent.empty();
                continue;
            }
            if (mSpace)
                mCurrent += L' ';
            mSpace = false;
            mCurrent += c;
        }
    }

    // Ends the paragraph; the next one is of the kind.
    void Break(Paragraph::Kind next = Paragraph::_TEXT)
    {
        // An empty paragraph is not written, but the kind still switches to next. A paragraph
        // takes the kind set by the Break before it.
        if (!mCurrent.empty())
            mOut.push_back(Paragraph{mKind, mCurrent});
        mCurrent.clear();
        mSpace = false;
        mKind = next;
    }

private:
    std::vector<Paragraph>& mOut;
    std::wstring mCurrent;
    bool mSpace = false;
    Paragraph::Kind mKind = Paragraph::_TEXT;
};

std::wstring Lower(std::wstring text)
{
    for (wchar_t& c : text)
        c = (wchar_t) towlower(c);
    return text;
}

std::wstring Collapsed(const std::wstring& text)
{
    std::vector<Paragraph> lines;
    Paragraphs paragraphs(lines);
    paragraphs.Add(text);
    paragraphs.Break();
    // Text that is all white space collapses to an empty string.
    return lines.empty() ? std::wstring() : lines[0].text;
}

// "<TAG ...>" -> "tag"; "</TAG>" -> "tag".
std::wstring TagName(const std::wstring& tag)
{
    // Reads letters, digits, '-' and ':' after '<' or '</'. "<H1 class=x>" gives "h1".
    size_t start = tag.size() > 1 && tag[1] == L'/' ? 2 : 1;
    size_t end = start;
    while (end < tag.size() && (iswalnum(tag[end]) || tag[end] == L'-' || tag[end] == L':'))
        end++;
    return Lower(tag.substr(start, end - start));
}

template <size_t N>
bool IsOneOf(const std::wstring& name, const wchar_t* const (&names)[N])
{
    for (const wchar_t* candidate : names)
        if (name == candidate)
            return true;
    return false;
}

// The page language's elements as a line of text; empty for the others.
std::wstring Describe(const Element& element)
{
    auto value = [&](const wchar_t* name) {
        const std::wstring* found = element.Find(name);
        return found != nullptr ? *found : std::wstring();
    };
    // A param or external without a name gives no line, and so no paragraph.
    if (element.tag == L"param" && !value(L"name").empty())
        return value(L"name") + L" = " + value(L"value");
    if (element.tag == L"iframe")
        return L"Frame: " + value(L"src");
    if (element.tag == L"external" && !value(L"name").empty())
        return L"window.external." + value(L"name");
    if (element.tag == L"alert")
        return L"Alert: " + value(L"text");
    if (element.tag == L"meta" && Lower(value(L"http-equiv")) == L"refresh")
    {
        std::wstring content = value(L"content");
        size_t url = Lower(content).find(L"url=");
        std::wstring target = url == std::wstring::npos ? L"this page" : content.substr(url + 4);
        // Content "5;url=/next" gives "Goes on to /next in 5 s". The URL is shown as written, not
        // resolved.
        return L"Goes on to " + target + L" in " + std::to_wstring(_wtoi(content.c_str())) + L" s";
    }
    return std::wstring();
}

} // namespace

PageText ReadPageText(const std::wstring& source)
{
    PageText page;
    Paragraphs paragraphs(page.paragraphs);
    // lower has the same indices as source, because towlower maps each character to one character.
    // It is used only to find a hidden tag's end tag in any case.
    std::wstring lower = Lower(source);
    size_t at = 0;
    while (at < source.size())
    {
        size_t open = source.find(L'<', at);
        // The text before the next '<' is decoded and added to the open paragraph.
        paragraphs.Add(DecodeEntities(source.substr(at, open == std::wstring::npos ? std::wstring::npos : open - at)));
        if (open == std::wstring::npos)
            break;
        if (source.compare(open + 1, 3, L"!--") == 0)
        {
            size_t end = source.find(L"-->", open);
            at = end == std::wstring::npos ? source.size() : end + 3;
            continue;
        }
        size_t close = source.find(L'>', open);
        // An unclosed '<' takes the rest of the source as its tag.
        std::wstring tag = source.substr(open, close == std::wstring::npos ? std::wstring::npos : close - open + 1);
        at = close == std::wstring::npos ? source.size() : close + 1;
        std::wstring name = TagName(tag);
        // Content up to the matching end tag is skipped. Only the first title is kept, with its
        // white space collapsed, and a missing end tag skips the rest of the source.
        if (tag.size() > 1 && tag[1] != L'/' && IsOneOf(name, sHiddenTags))
        {
            size_t end = lower.find(L"</" + name, at);
            if (name == L"title" && page.title.empty())
                page.title = Collapsed(DecodeEntities(source.substr(at, end == std::wstring::npos ? std::wstring::npos
                                                                                             : end - at)));
            size_t after = end == std::wstring::npos ? std::wstring::npos : source.find(L'>', end);
            at = after == std::wstring::npos ? source.size() : after + 1;
            continue;
        }
        if (IsOneOf(name, sBlockTags))
        {
            paragraphs.Break();
            continue;
        }
        if (IsOneOf(name, sHeadingTags))
        {
            paragraphs.Break(tag[1] == L'/' ? Paragraph::_TEXT : Paragraph::_HEADING);
            continue;
        }
        // The tag is parsed again on its own to get its element. Tags that Describe does not know
        // neither break the paragraph nor add text, so the text around them runs on.
        std::vector<Element> elements = ParseElements(tag);
        std::wstring line = elements.empty() ? std::wstring() : Describe(elements[0]);
        if (!line.empty())
        {
            // An element's line is a paragraph of its own, and text after it starts a new _TEXT
            // paragraph.
            paragraphs.Break(Paragraph::_ELEMENT);
            paragraphs.Add(line);
            paragraphs.Break();
        }
    }
    // Writes out the last open paragraph.
    paragraphs.Break();
    return page;
}

} // namespace WebBrowserStandIn
