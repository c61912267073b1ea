// The publisher's sites: hosts, sites under the public suffix list, and the
// game-page rule.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "Launcher/Browser/PublisherSites.h"
#include "Support/WideText.h"

using namespace Tavro;
using TavroTest::Text;

namespace
{

// A host and the site it is on.
struct SiteCase
{
    const wchar_t* mHost;
    const wchar_t* mSite;
};

void ExpectSites(std::initializer_list<SiteCase> cases)
{
    for (const SiteCase& item : cases)
        EXPECT_EQ(std::wstring(item.mSite), Text(PublisherSites::GetSite(StringPtr(item.mHost)))) << item.mHost;
}

TEST(PublisherSitesTest, HostsAreReadAsABrowserReadsThemOrNotAtAll)
{
    struct Case
    {
        const wchar_t* mUrl;
        const wchar_t* mHost;
    } cases[] = {
        {L"http://www.x.com/game", L"www.x.com"},
        {L"HTTPS://WWW.X.COM:8443/a?b#c", L"www.x.com"},
        {L"http://user:pw@s1.x.com/", L"s1.x.com"},
        {L"http://127.0.0.1:8080", L"127.0.0.1"},
        {L"http://127.0.0.2:81/http://127.0.0.1:80/game/play.html", L"127.0.0.2"},
        // Readers disagree on where such an authority ends.
        {L"http://127.0.0.1:80\\@127.0.0.2/game", L""},
        {L"http://127.0.0.2\\http://127.0.0.1/game", L""},
        // Encoded or foreign characters are not a host name.
        {L"http://127.0.0.1%2e/game", L""},
        {L"http://x%2ecom/game", L""},
        {L"http://[::1]/game", L""},
        {L"file:///C:/http://127.0.0.1/game/play.html", L""},
        {L"about:blank#http://127.0.0.1/game", L""},
        {L"res://ieframe.dll/http://127.0.0.1/game", L""},
        {L"javascript:'http://127.0.0.1/game'", L""},
        {L"//127.0.0.1/game", L""},
        {L"", L""},
    };
    for (const Case& item : cases)
        EXPECT_EQ(std::wstring(item.mHost), Text(PublisherSites::GetHost(StringPtr(item.mUrl)))) << item.mUrl;
}

TEST(PublisherSitesTest, SitesFollowThePublicSuffixList)
{
    ExpectSites({
        {L"www.x.com", L"x.com"},
        {L"s1.x.com", L"x.com"},
        {L"x.com", L"x.com"},
        {L"a.b.c.x.com", L"x.com"},
        {L"www.a.com.cn", L"a.com.cn"},
        {L"b.com.cn", L"b.com.cn"},
        {L"game.x.co.uk", L"x.co.uk"},
        {L"www.x.com.", L"x.com"},
        {L"WWW.X.COM", L"x.com"},
        // Hosts under a private suffix are sites of their own.
        {L"alice.github.io", L"alice.github.io"},
        {L"bob.github.io", L"bob.github.io"},
        // A public suffix, an address and a single label are only themselves.
        {L"com.cn", L"com.cn"},
        {L"127.0.0.1", L"127.0.0.1"},
        {L"evil.127.0.0.1", L"evil.127.0.0.1"},
        {L"0x7f.0.0.1", L"0x7f.0.0.1"},
        {L"localhost", L"localhost"},
        {L"", L""},
    });
}

// A browser reads a host whose last label is a number in any base as an IPv4
// address (or refuses it): such a host is only itself, never a domain under
// the suffix of its last labels. A last label that is not a number leaves
// the host a name.
TEST(PublisherSitesTest, HostsThatBrowsersReadAsIpv4AddressesAreOnlyThemselves)
{
    ExpectSites({
        {L"10.0.0.0x1", L"10.0.0.0x1"},
        {L"10.0.0.0X1", L"10.0.0.0x1"},
        {L"10.0.0.0x1.", L"10.0.0.0x1"},
        {L"192.168.0x0001", L"192.168.0x0001"},
        {L"0x7f.0x0.0x0.0x1", L"0x7f.0x0.0x0.0x1"},
        {L"0xc0.0xa8.0xffff", L"0xc0.0xa8.0xffff"},
        {L"1.2.3.0xABCDEF", L"1.2.3.0xabcdef"},
        {L"127.0.0.0x", L"127.0.0.0x"},
        {L"0300.0250.0.1", L"0300.0250.0.1"},
        {L"0300.0250.01", L"0300.0250.01"},
        {L"0x7f.1", L"0x7f.1"},
        {L"127.1", L"127.1"},
        {L"3232235521", L"3232235521"},
        {L"0xc0a80001", L"0xc0a80001"},
        {L"030052000001", L"030052000001"},
        // What a browser refuses is only itself too.
        {L"evil.0x1", L"evil.0x1"},
        {L"www.x.com.0x1", L"www.x.com.0x1"},
        {L"1.2.3.4.0x5", L"1.2.3.4.0x5"},
        {L"s1.game.0x", L"s1.game.0x"},
        // Names whose last label is not a number.
        {L"www.0x1.com", L"0x1.com"},
        {L"www.10.0.0.com", L"0.com"},
        {L"a.b.0xg", L"b.0xg"},
        {L"a.b.0x1g", L"b.0x1g"},
        {L"a.b.1a", L"b.1a"},
        {L"a.b.x1", L"b.x1"},
        {L"a.b.x0x1", L"b.x0x1"},
    });

    // Two addresses in such a form are two sites.
    PublisherSites sites;
    sites.AddAddress(StringPtr(L"http://10.0.0.0x1/portal"));
    sites.AddAddress(StringPtr(L"http://0300.0250.0.1/portal"));
    EXPECT_TRUE(sites.IsOnSites(StringPtr(L"http://10.0.0.0x1:8080/game")));
    EXPECT_TRUE(sites.IsOnSites(StringPtr(L"http://0300.0250.0.1/game")));
    EXPECT_FALSE(sites.IsOnSites(StringPtr(L"http://20.0.0.0x1/game")));
    EXPECT_FALSE(sites.IsOnSites(StringPtr(L"http://x.0.0x1/game")));
    EXPECT_FALSE(sites.IsOnSites(StringPtr(L"http://0300.0251.0.1/game")));
}

TEST(PublisherSitesTest, AnAddressIsOnTheSitesOfTheScriptsAddressesWhateverItsSchemeAndPort)
{
    PublisherSites sites;
    sites.AddAddress(StringPtr(L"http://www.x.com/portal"));
    sites.AddAddress(StringPtr(L"http://a.com.cn:8080/"));
    sites.AddAddress(StringPtr(L"http://127.0.0.1:81/start"));
    // Texts that name no host add no site.
    sites.AddAddress(StringPtr(L"mod=game"));
    sites.AddAddress(StringPtr(L"file:///C:/evil.com/"));
    sites.AddAddress(StringPtr(L""));
    struct Case
    {
        const wchar_t* mUrl;
        bool mOnSites;
    } cases[] = {
        {L"http://www.x.com/game", true},
        {L"https://s1.x.com:8443/play", true},
        {L"http://x.com/", true},
        {L"http://b.com.cn/", false},
        {L"http://www.a.com.cn/game", true},
        {L"http://127.0.0.1:9999/game", true},
        {L"http://127.0.0.2/game", false},
        {L"http://localhost/game", false},
        {L"http://x.com.evil.net/", false},
        {L"http://evilx.com/", false},
        {L"http://mod=game/", false},
        {L"ftp://www.x.com/game", false},
        {L"file:///C:/evil.com/game", false},
        {L"http://127.0.0.1\\@127.0.0.2/game", false},
    };
    for (const Case& item : cases)
        EXPECT_EQ(item.mOnSites, sites.IsOnSites(StringPtr(item.mUrl))) << item.mUrl;

    sites.Clear();
    EXPECT_FALSE(sites.IsOnSites(StringPtr(L"http://www.x.com/game")));
}

// The game page: a quiet URL anywhere in its address, on the publisher's
// sites; attacks on the left of the table, publishers' setups on the right.
TEST(PublisherSitesTest, TheGamePageContainsAQuietUrlAndIsOnTheSites)
{
    PublisherSites sites;
    sites.AddAddress(StringPtr(L"http://127.0.0.1:80/portal"));
    sites.AddAddress(StringPtr(L"http://www.x.com/"));
    Array<String> quiet;
    quiet.Add(String(L"http://127.0.0.1:80/game/play.html"));
    quiet.Add(String(L"mod=game"));
    struct Case
    {
        const wchar_t* mUrl;
        bool mGame;
    } cases[] = {
        // Another site's page that carries the game address.
        {L"http://127.0.0.2:81/http://127.0.0.1:80/game/play.html", false},
        {L"http://127.0.0.2:81/;http://127.0.0.1:80/game/play.html", false},
        {L"http://127.0.0.2:81\\http://127.0.0.1:80/game/play.html", false},
        {L"http://127.0.0.2:81/%2e/http://127.0.0.1:80/game/play.html", false},
        {L"http://127.0.0.2:81/?u=http://127.0.0.1:80/game/play.html", false},
        {L"http://127.0.0.2:81/x#http://127.0.0.1:80/game/play.html", false},
        {L"http://evil.com/index.php?mod=game", false},
        {L"file:///C:/http://127.0.0.1:80/game/play.html", false},
        {L"about:http://127.0.0.1:80/game/play.html", false},
        {L"res://ieframe.dll/http://127.0.0.1:80/game/play.html", false},
        {L"javascript:'http://127.0.0.1:80/game/play.html'", false},
        // The publisher's own pages.
        {L"http://127.0.0.1:80/game/play.html", true},
        {L"http://127.0.0.1:80/game/play.html?server=7", true},
        {L"http://www.x.com/index.php?mod=game", true},
        {L"https://s1.x.com:8443/index.php?mod=game&w=900", true},
        {L"http://www.x.com/index.php?mod=Game", false},
        {L"http://www.x.com/index.php?mod=news", false},
    };
    for (const Case& item : cases)
        EXPECT_EQ(item.mGame, sites.IsGamePage(StringPtr(item.mUrl), quiet)) << item.mUrl;
}

} // namespace
