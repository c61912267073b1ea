// The web-browser stand-in as a page shows in a window: what it draws of the
// loaded page (title, address, text) read back from its document window, and
// how it resolves the addresses a page leads to.
#include <gtest/gtest.h>

#include <windows.h>
#include <ole2.h>

#include <map>
#include <string>
#include <vector>

#include "Launcher/Browser/BrowserHost.h"
#include "LoadingScreen/ScreenPixels.h"
#include "Support/TextPixels.h"
#include "TestHttpServer.h"
#include "WebBrowserStandIn.h"

using namespace Tavro;
using namespace ScreenTest;

namespace
{

const TextLook _TITLE_LOOK = {WEBBROWSER_STANDIN_FACE, WEBBROWSER_STANDIN_TITLE_HEIGHT, FW_BOLD,
                              WEBBROWSER_STANDIN_TITLE_COLOUR};
const DWORD _WHITE = 0xFFFFFF;

class WebBrowserStandInTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
        ASSERT_EQ(S_OK, WebBrowserStandIn_Register());
        WebBrowserStandIn_ClearJournal();
        mServer.Start([this](const TavroTest::HttpRequest& request) {
            TavroTest::HttpResponse response;
            auto page = mPages.find(request.path.substr(0, request.path.find('?')));
            if (page == mPages.end())
                response.status = 404;
            else
                response.body = page->second;
            response.headers.push_back({"Content-Type", "text/html; charset=utf-8"});
            response.close = true;
            return response;
        });
    }

    void TearDown() override
    {
        if (mSite != nullptr)
            FreeBrowserSite(mSite);
        WebBrowserStandIn::PumpUntilIdle();
        if (mTop != nullptr)
            DestroyWindow(mTop);
        mServer.Stop();
        WebBrowserStandIn_Revoke();
        OleUninitialize();
    }

    // A visible window of that client size with the control embedded.
    void Embed(int width, int height)
    {
        WNDCLASSW windowClass = {};
        windowClass.lpfnWndProc = DefWindowProcW;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"WebBrowserStandInTest Window";
        RegisterClassW(&windowClass);
        mTop = CreateWindowExW(0, windowClass.lpszClassName, L"page", WS_POPUP | WS_VISIBLE, 0, 0, width, height,
                               nullptr, nullptr, windowClass.hInstance, nullptr);
        ASSERT_NE(nullptr, mTop);
        mSite = EmbedBrowser(mTop);
        ASSERT_NE(nullptr, mSite);
    }

    void Load(const std::string& path)
    {
        ASSERT_EQ(_NAVIGATE_OK, NavigateBrowser(mSite, mServer.WideUrl(path).c_str()));
        ASSERT_TRUE(WebBrowserStandIn::PumpUntilIdle());
    }

    // The document window's pixels, as they are on screen now.
    Pixels Page()
    {
        HWND outer = GetWindow(mTop, GW_CHILD);
        HWND view = outer != nullptr ? GetWindow(outer, GW_CHILD) : nullptr;
        HWND document = view != nullptr ? GetWindow(view, GW_CHILD) : nullptr;
        EXPECT_NE(nullptr, document);
        if (document == nullptr)
            return Pixels();
        UpdateWindow(document);
        return ReadPixels(document);
    }

    // Pixels in the heading line's rows that differ from the title drawn alone.
    static int TitleMismatch(const Pixels& page, const std::wstring& title)
    {
        int line = 0;
        Pixels expected = RenderText(page.mWidth, page.mHeight, RGB(0xFF, 0xFF, 0xFF), _TITLE_LOOK,
                                     WEBBROWSER_STANDIN_MARGIN, WEBBROWSER_STANDIN_MARGIN, title, &line);
        return DifferingInRows(page, expected, WEBBROWSER_STANDIN_MARGIN, WEBBROWSER_STANDIN_MARGIN + line);
    }

    // The box of the pixels that are not white in rows [top, bottom).
    static RECT InkBox(const Pixels& page, int top, int bottom)
    {
        RECT box = {page.mWidth, page.mHeight, -1, -1};
        for (int y = top; y < bottom && y < page.mHeight; y++)
            for (int x = 0; x < page.mWidth; x++)
                if (page.At(x, y) != _WHITE)
                {
                    box.left = x < box.left ? x : box.left;
                    box.top = y < box.top ? y : box.top;
                    box.right = x + 1 > box.right ? x + 1 : box.right;
                    box.bottom = y + 1 > box.bottom ? y + 1 : box.bottom;
                }
        return box;
    }

    // The first row below the heading line's rule (a line in the title's
    // colour from margin to margin); the page's height when there is none.
    static int BelowRule(const Pixels& page)
    {
        DWORD rule = AsPixel(WEBBROWSER_STANDIN_TITLE_COLOUR);
        int left = WEBBROWSER_STANDIN_MARGIN;
        int right = page.mWidth - WEBBROWSER_STANDIN_MARGIN - 1;
        for (int y = WEBBROWSER_STANDIN_MARGIN; y < page.mHeight; y++)
        {
            bool line = true;
            for (int x = left; x <= right && line; x++)
                line = page.At(x, y) == rule;
            if (line)
            {
                while (y < page.mHeight && page.At(left, y) == rule)
                    y++;
                return y;
            }
        }
        return page.mHeight;
    }

    HWND mTop = nullptr;
    WebBrowserSite* mSite = nullptr;
    TavroTest::TestHttpServer mServer;
    std::map<std::string, std::string> mPages;
};

} // namespace

TEST_F(WebBrowserStandInTest, DrawsTheTitleOfTheLoadedPageAndItsText)
{
    mPages["/portal/servers.html"] =
        "<title>Choose a server</title>\n<h1>Servers</h1>\n<p>Server one is open.</p>\n"
        "<param name=server value=\"1\">\n";
    Embed(520, 360);
    Load("/portal/servers.html");
    Pixels page = Page();
    ASSERT_EQ(520, page.mWidth);

    EXPECT_EQ(0, TitleMismatch(page, L"Choose a server"));
    EXPECT_GT(TitleMismatch(page, L"Choose a serves"), 0);
    // The address, the heading, the paragraph and the parameter: four lines
    // of text inside the margins.
    RECT text = InkBox(page, BelowRule(page), page.mHeight);
    ASSERT_GE(text.right, 0) << "no text below the heading line";
    EXPECT_GE(text.left, WEBBROWSER_STANDIN_MARGIN);
    EXPECT_LE(text.right, page.mWidth - WEBBROWSER_STANDIN_MARGIN);
    EXPECT_GT(text.bottom - text.top, 4 * 13);
}

TEST_F(WebBrowserStandInTest, LongTextWrapsInsideTheWindow)
{
    std::string words;
    for (int i = 0; i < 80; i++)
        words += "word" + std::to_string(i) + " ";
    mPages["/long.html"] = "<title>Long</title><p>" + words + "</p><p>" + std::string(200, 'x') + "</p>";
    Embed(300, 600);
    Load("/long.html");
    Pixels page = Page();
    RECT text = InkBox(page, BelowRule(page), page.mHeight);
    ASSERT_GE(text.right, 0);
    EXPECT_GE(text.left, WEBBROWSER_STANDIN_MARGIN);
    EXPECT_LE(text.right, page.mWidth - WEBBROWSER_STANDIN_MARGIN);
    // 80 words and a 200-letter word do not fit on a few lines of 268 pixels.
    EXPECT_GT(text.bottom - text.top, 10 * 16);
}

// A new page replaces the picture. A page that fails would show the
// control's error page, but the launcher's host cancels that for the page's
// own navigation (and shows a message of its own), so none is drawn.
TEST_F(WebBrowserStandInTest, ANewPageReplacesThePictureAndAFailedOneDrawsNoErrorPage)
{
    mPages["/a.html"] = "<title>First page</title>";
    mPages["/b.html"] = "<title>Second page</title>";
    Embed(520, 360);
    Load("/a.html");
    EXPECT_EQ(0, TitleMismatch(Page(), L"First page"));
    Load("/b.html");
    Pixels second = Page();
    EXPECT_EQ(0, TitleMismatch(second, L"Second page"));
    EXPECT_GT(TitleMismatch(second, L"First page"), 0);
    Load("/missing.html");
    EXPECT_GT(TitleMismatch(Page(), L"Cannot show this page"), 0);
}

// Without a title the heading line is the page's address.
TEST_F(WebBrowserStandInTest, APageWithoutTitleIsHeadedByItsAddress)
{
    mPages["/untitled.html"] = "<p>plain</p>";
    Embed(640, 360);
    Load("/untitled.html");
    EXPECT_EQ(0, TitleMismatch(Page(), mServer.WideUrl("/untitled.html")));
}

// Only a scheme at the start makes an address absolute: "://" inside a
// query leaves it relative to the page.
TEST_F(WebBrowserStandInTest, AnAddressIsAbsoluteOnlyWithALeadingScheme)
{
    struct Case
    {
        std::string target;      // as the page writes it
        std::string requested;   // the path asked of the server
    };
    std::string origin = "http://127.0.0.1:" + std::to_string(mServer.Port());
    const Case cases[] = {
        {"next.html?back=http://elsewhere.example/x", "/dir/next.html?back=http://elsewhere.example/x"},
        {"/top.html?u=https://elsewhere.example/y&v=1", "/top.html?u=https://elsewhere.example/y&v=1"},
        {"sub/page.html#ftp://x", "/dir/sub/page.html"},
        {origin + "/absolute.html", "/absolute.html"},
        {"HTTP://127.0.0.1:" + std::to_string(mServer.Port()) + "/upper.html", "/upper.html"},
        {"page.html?u=javascript:x", "/dir/page.html?u=javascript:x"},
    };
    Embed(320, 200);
    for (const Case& test : cases)
    {
        mPages["/dir/from.html"] = "<meta http-equiv=\"refresh\" content=\"0;url=" + test.target + "\">";
        mServer.ClearRequests();
        Load("/dir/from.html");
        std::vector<TavroTest::HttpRequest> requests = mServer.Requests();
        ASSERT_EQ(2u, requests.size()) << test.target;
        EXPECT_EQ(test.requested, requests[1].path.substr(0, requests[1].path.find('#'))) << test.target;
    }
}
