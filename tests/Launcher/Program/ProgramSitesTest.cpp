// The whole launcher on the publisher's sites: the launcher program runs
// under Wine with the web-browser stand-in (see ProgramTest.cpp) against a
// publisher on 127.0.0.1 and another site on 127.0.0.2 (loopback addresses
// are sites of their own). Two tables: what another site tries, which the
// launcher must refuse, and what publishers set up, which must reach the
// game. Non-web schemes, hosts of one site under other names and https
// addresses cannot be served here; the site rule's own tests hold them.
#include "Launcher/LauncherRun.h"

#include <map>

using namespace ProgramRun;

namespace
{

// A loopback server whose pages are a table of paths; anyPage answers every
// other path when it is set. Every path asked for is kept.
class Site
{
public:
    explicit Site(const std::string& address)
    {
        mServer.StartOn(address, 0, [this](const TavroTest::HttpRequest& request) {
            TavroTest::HttpResponse response;
            response.close = true;
            std::string path = request.path.substr(0, request.path.find('?'));
            std::lock_guard<std::mutex> hold(mLock);
            mAsked.push_back(path);
            auto page = mPages.find(path);
            if (page != mPages.end())
                response.body = page->second;
            else if (!mAnyPage.empty())
                response.body = mAnyPage;
            else
                response.status = 404;
            return response;
        });
    }

    std::string Url(const std::string& path) const { return mServer.Url(path); }

    void Serve(const std::map<std::string, std::string>& pages, const std::string& anyPage = "")
    {
        std::lock_guard<std::mutex> hold(mLock);
        mPages = pages;
        mAnyPage = anyPage;
        mAsked.clear();
    }

    int Asked(const std::string& path)
    {
        std::lock_guard<std::mutex> hold(mLock);
        int count = 0;
        for (const std::string& asked : mAsked)
            count += asked == path ? 1 : 0;
        return count;
    }
    int AskedAnything()
    {
        std::lock_guard<std::mutex> hold(mLock);
        return (int) mAsked.size();
    }

    bool WaitForAsked(const std::string& path)
    {
        for (DWORD start = GetTickCount(); GetTickCount() - start < _WAIT_MS; Sleep(100))
            if (Asked(path) > 0)
                return true;
        return false;
    }

private:
    TavroTest::TestHttpServer mServer;
    std::mutex mLock;
    std::map<std::string, std::string> mPages;
    std::string mAnyPage;
    std::vector<std::string> mAsked;
};

// The loader parameters of a site: its library, and its tick address.
std::string LoaderParams(Site& site)
{
    return std::string("<param name=libmd5 value=") + _NO_FILE_DIGEST + ">"
           "<param name=liburl value=" + site.Url("/lib/tavro3d.lod") + ">"
           "<param name=param value=tickurl=" + site.Url("/tick?k=1") + ">"
           "<param name=param value=host=" + site.Url("") + ">";
}

std::string Script(const std::string& quiet, const std::string& start)
{
    return "_launcher.appName = 'tavrotest'\n"
           "_launcher.width = 700 _launcher.height = 500\n"
           "_launcher.appTimeout = 300\n"
           "_launcher:setQuietURLs('" + quiet + "', '', '', '')\n"
           "_launcher:startGame('" + start + "')\n";
}

class ProgramSitesTest : public ProgramTest
{
protected:
    Site mPublisher{"127.0.0.1"};
    Site mOther{"127.0.0.2"};
};

// Another site's page that carries the game address in its own address, a
// game page that goes on to another site, and an advertiser's frame: none
// becomes the game page or gives a parameter. Each other-site page goes back
// to the publisher's "/done" a second later, so that a launcher that took it
// for the game page had the time to read it.
TEST_F(ProgramSitesTest, AnotherSitesPagesNeverGiveTheGame)
{
    const std::string game = mPublisher.Url("/game/play.html");
    const std::string other = mOther.Url("");
    const std::string otherPage = LoaderParams(mOther) + Refresh(mPublisher.Url("/done"), 1);
    struct Case
    {
        const char* mName;
        std::string mTarget;      // where the publisher's portal sends the browser
        std::string mGamePage;    // the publisher's game page (empty: none)
        bool mGameFound;          // the publisher's game page is found, then left
    };
    const Case cases[] = {
        {"path", other + "/" + game, "", false},
        {"semicolon", other + "/x;" + game, "", false},
        {"backslash", other + "/x\\" + game, "", false},
        {"dots", other + "/%2e%2e/" + game, "", false},
        {"query", other + "/?next=" + game, "", false},
        {"leaves", game, Refresh(other + "/elsewhere"), true},
        {"adframe", game, "<param name=ad value=1><iframe src=" + other + "/ad>", true},
    };
    for (const Case& item : cases)
    {
        McConfigFile config("mclog");
        std::map<std::string, std::string> pages = {{"/portal", Refresh(item.mTarget)}, {"/done", "done"}};
        if (!item.mGamePage.empty())
            pages["/game/play.html"] = item.mGamePage;
        mPublisher.Serve(pages);
        mOther.Serve({{"/ad", LoaderParams(mOther)}}, otherPage);

        LauncherRun run;
        ASSERT_TRUE(run.Start(item.mName, Script(game, mPublisher.Url("/portal")))) << item.mName;
        if (std::string(item.mName) == "adframe")
            // The game page gives nothing of its own: it is refused after
            // its refreshes, without the advertiser's parameters.
            ASSERT_TRUE(run.WaitForContaining(L"[MC] No loader parameters in the game page, contact ")) << item.mName;
        else
            ASSERT_TRUE(run.WaitForLine(L"[MC] Preload page at: " + Wide(mPublisher.Url("/done")))) << item.mName;

        EXPECT_GT(mOther.AskedAnything(), 0) << item.mName;
        EXPECT_EQ(item.mGameFound ? 1 : 0, run.CountStarting(L"[MC] Found game url, ")) << item.mName;
        if (std::string(item.mName) == "leaves")
        {
            EXPECT_EQ(1, run.CountStarting(L"[MC] The game page went on to " + Wide(other) + L"/elsewhere"))
                << item.mName;
        }
        EXPECT_EQ(0, run.CountStarting(L"[MC] Use remote loader: ")) << item.mName;
        EXPECT_EQ(0, mOther.Asked("/lib/tavro3d.lod")) << item.mName;
        EXPECT_EQ(0, mOther.Asked("/tick")) << item.mName;
        EXPECT_TRUE(run.Exit()) << item.mName;
    }
}

// In the frame stage the game page is found, then goes on to another site
// while the launcher waits for its parameters: the frame window and its page
// come back, and nothing of the other site is read.
TEST_F(ProgramSitesTest, AGamePageThatLeavesInTheFrameStageGivesBackTheFrameWindow)
{
    McConfigFile config("mclog");
    mPublisher.Serve({{"/frame/start", Refresh(mPublisher.Url("/play/game"))},
                      {"/play/game", Refresh(mOther.Url("/elsewhere"))},
                      {"/frame/back", "back"}});
    mOther.Serve({}, LoaderParams(mOther) + Refresh(mPublisher.Url("/frame/back"), 1));
    std::string script = "_launcher.appName = 'tavrotest'\n"
                         "_launcher.appTimeout = 5000\n"
                         "_launcher:setFrameURLs('" + mPublisher.Url("/frame") + "', '', '', '')\n"
                         "_launcher:setQuietURLs('game', '', '', '')\n"
                         "_launcher:addWebWindow(20, 40, 400, 300, '" + mPublisher.Url("/frame/start") +
                         "', 2, true, 0)\n";
    LauncherRun run;
    ASSERT_TRUE(run.Start("frameleaves", script));
    ASSERT_TRUE(run.WaitForLine(L"[MC] Preload page at: " + Wide(mPublisher.Url("/frame/back"))));
    EXPECT_EQ(1, run.Count(L"[MC] Found game url, " + Wide(mPublisher.Url("/play/game"))));
    EXPECT_EQ(1, run.CountStarting(L"[MC] The game page went on to " + Wide(mOther.Url("/elsewhere"))));
    EXPECT_EQ(2, run.Count(L"[MC] Show frame window, 0, 0"));
    EXPECT_EQ(0, run.CountStarting(L"[MC] Use remote loader: "));
    EXPECT_EQ(0, run.CountStarting(L"[MC] Show game window, game stage 2"));
    EXPECT_NE(nullptr, run.WaitForTopWindow(_FRAME_CLASS));
    EXPECT_EQ(0, mOther.Asked("/lib/tavro3d.lod"));
    EXPECT_EQ(0, mOther.Asked("/tick"));
    EXPECT_TRUE(run.Exit());
}

// A game page marked by its query text, and game frames on another port of
// the publisher's site, at the first level and inside another frame: each
// reaches the game stage with the publisher's library and tick address.
TEST_F(ProgramSitesTest, ThePublishersSetupsReachTheGame)
{
    Site gameServer("127.0.0.1");
    const std::string index = mPublisher.Url("/index.php?mod=game");
    struct Case
    {
        const char* mName;
        std::string mGamePage;                              // the publisher's /index.php
        std::map<std::string, std::string> mGameServer;     // pages of the other port
        Site* mLibrarySite;
    };
    const Case cases[] = {
        {"query", LoaderParams(mPublisher), {}, &mPublisher},
        {"frame", "<param name=ad value=1><iframe src=" + gameServer.Url("/frame") + ">",
         {{"/frame", LoaderParams(gameServer)}}, &gameServer},
        {"nested", "<iframe src=" + mOther.Url("/ad") + "><iframe src=" + gameServer.Url("/outer") + ">",
         {{"/outer", "<iframe src=" + mPublisher.Url("/inner") + ">"}}, &mPublisher},
    };
    for (const Case& item : cases)
    {
        McConfigFile config("mclog");
        mPublisher.Serve({{"/portal", Refresh(index)}, {"/index.php", item.mGamePage},
                          {"/inner", LoaderParams(mPublisher)}, {"/tick", "ok"}});
        std::map<std::string, std::string> gamePages = item.mGameServer;
        gamePages["/tick"] = "ok";
        gameServer.Serve(gamePages);
        mOther.Serve({{"/ad", LoaderParams(mOther)}});

        LauncherRun run;
        ASSERT_TRUE(run.Start(item.mName, Script("mod=game", mPublisher.Url("/portal")))) << item.mName;
        ASSERT_TRUE(run.WaitForLine(L"[MC] Show game window, game stage 2, mc type 0")) << item.mName;
        EXPECT_EQ(1, run.Count(L"[MC] Use remote loader: " + Wide(item.mLibrarySite->Url("/lib/tavro3d.lod")) +
                               L", " + Wide(_NO_FILE_DIGEST))) << item.mName;
        // The tick address came with the library's parameters.
        EXPECT_TRUE(item.mLibrarySite->WaitForAsked("/tick")) << item.mName;
        EXPECT_EQ(0, mOther.Asked("/tick")) << item.mName;
        EXPECT_EQ(0, mOther.Asked("/lib/tavro3d.lod")) << item.mName;
        EXPECT_TRUE(run.Exit()) << item.mName;
    }
}

} // namespace
