// What a page shows as text: its title, and its paragraphs in plain text,
// in document order. Text between tags is one paragraph up to the next
// block tag (p, br, div, li, h1..h6, ...), its white space collapsed; the
// page language's own elements are written out as a line each:
//   param        "NAME = VALUE"
//   meta refresh "Goes on to URL in N s"
//   iframe       "Frame: URL"
//   external     "window.external.NAME"
//   alert        "Alert: TEXT"
#pragma once

#include <string>
#include <vector>

namespace WebBrowserStandIn
{

struct Paragraph
{
    enum Kind { _TEXT, _HEADING, _ELEMENT };    // _HEADING: inside h1..h6
    Kind kind;
    std::wstring text;
};

struct PageText
{
    std::wstring title;                      // <title>; empty when none
    std::vector<Paragraph> paragraphs;
};

PageText ReadPageText(const std::wstring& source);

} // namespace WebBrowserStandIn
