// Web addresses as texts: origins and the log form.
#include <gtest/gtest.h>

#include <string>

#include "Common/WebAddress.h"
#include "Support/WideText.h"

using namespace Tavro;
using TavroTest::Text;

TEST(WebAddressTest, OriginIsSchemeHostAndPort)
{
    struct Case
    {
        const wchar_t* mUrl;
        const wchar_t* mOrigin;
    };
    const Case cases[] = {
        {L"http://127.0.0.1:18731/game/play.html?x=1", L"http://127.0.0.1:18731"},
        {L"HTTP://Game.Example/a", L"http://game.example:80"},
        {L"https://game.example", L"https://game.example:443"},
        {L"https://game.example:443/x", L"https://game.example:443"},
        {L"http://game.example:080?x", L"http://game.example:80"},
        {L"http://user:secret@game.example:81#f", L"http://game.example:81"},
        {L"http://game.example@attacker.example/", L"http://attacker.example:80"},
        {L"http://game.example\\@attacker.example/", L"http://game.example:80"},
        {L"http://game.example:99999/", L""},
        {L"http://game.example:8x/", L""},
        {L"http://:80/", L""},
        {L"http://ga me.example/", L""},
        {L"about:blank", L""},
        {L"file:///C:/x.html", L""},
        {L"ftp://game.example/", L""},
        {L"", L""},
    };
    for (const Case& item : cases)
        EXPECT_EQ(std::wstring(item.mOrigin), Text(WebAddress::GetOrigin(StringPtr(item.mUrl)))) << item.mUrl;
}

TEST(WebAddressTest, FramesOfTheGamePagesOwnOriginOnly)
{
    struct Case
    {
        const wchar_t* mFrame;
        bool           mSame;
    };
    const wchar_t* page = L"http://127.0.0.1:18731/game/play.html?w=800";
    const Case cases[] = {
        {L"http://127.0.0.1:18731/game/params.html", true},
        {L"HTTP://127.0.0.1:18731/other/x.html#y", true},
        {L"http://127.0.0.1:18732/game/params.html", false},    // another port
        {L"http://localhost:18731/game/params.html", false},    // another host name
        {L"https://127.0.0.1:18731/game/params.html", false},   // another scheme
        {L"http://ads.example/banner.html?http://127.0.0.1:18731/", false},
        {L"http://127.0.0.1:18731@ads.example/", false},
        {L"about:blank", false},
        {L"", false},
    };
    for (const Case& item : cases)
        EXPECT_EQ(item.mSame, WebAddress::IsSameOrigin(StringPtr(page), StringPtr(item.mFrame))) << item.mFrame;
    EXPECT_FALSE(WebAddress::IsSameOrigin(StringPtr(L"about:blank"), StringPtr(L"about:blank")));
}

TEST(WebAddressTest, LogFormMasksQueryValuesPathParametersUserInformationAndFragment)
{
    struct Case
    {
        const wchar_t* mUrl;
        const wchar_t* mLogged;
    };
    const Case cases[] = {
        {L"http://127.0.0.1:18731/portal/login.html", L"http://127.0.0.1:18731/portal/login.html"},
        {L"http://h/p?ticket=S3CR3T&u=42", L"http://h/p?ticket=*&u=*"},
        {L"http://h/p?ticket=S3CR3T&&x", L"http://h/p?ticket=*&&*"},
        {L"http://h/p?", L"http://h/p?"},
        {L"http://h/p?a=1#frag=S3CR3T", L"http://h/p?a=*#*"},
        {L"http://h/p#", L"http://h/p#"},
        {L"http://h/p?a==b=c", L"http://h/p?a=*"},
        {L"http://user:pass@h:81/p?a=1", L"http://*@h:81/p?a=*"},
        // libcurl reads "user:pass\" as user information and connects to h.
        {L"http://user:pass\\@h/p", L"http://*@h/p"},
        {L"http://h/p/a@b?k=v", L"http://h/p/a@b?k=*"},
        {L"http://h?x@y=z", L"http://h?x@y=*"},
        // A browser reads user information after any run of "/" and "\\"
        // behind "http:", none included.
        {L"http:/\\u:pw@h/p", L"http:/\\*@h/p"},
        {L"http:\\\\u:pw@h/p", L"http:\\\\*@h/p"},
        {L"HTTPS:u:pw@h/p?a=1", L"HTTPS:*@h/p?a=*"},
        // Path parameters: each value of a segment's parameters.
        {L"http://h/app;jsessionid=ABC123?x=1", L"http://h/app;jsessionid=*?x=*"},
        {L"http://h/a;jsessionid=ABC/b;v=1;w/c", L"http://h/a;jsessionid=*/b;v=*;*/c"},
        {L"http://h/a;sid=ABC\\b", L"http://h/a;sid=*\\b"},
        {L"http://h/a;", L"http://h/a;"},
        {L"http://u:pw@h/a;sid=ABC#x", L"http://*@h/a;sid=*#*"},
        {L"local:\\C:\\data\\tavro3d.lod", L"local:\\C:\\data\\tavro3d.lod"},
        {L"", L""},
    };
    for (const Case& item : cases)
        EXPECT_EQ(std::wstring(item.mLogged), Text(WebAddress::ForLog(StringPtr(item.mUrl)))) << item.mUrl;
}

TEST(WebAddressTest, WebAddressesAreHttpAndHttpsOnly)
{
    EXPECT_TRUE(WebAddress::IsWeb(StringPtr(L"http://h/")));
    EXPECT_TRUE(WebAddress::IsWeb(StringPtr(L"HTTPS://h/")));
    EXPECT_FALSE(WebAddress::IsWeb(StringPtr(L"local:\\C:\\x.dll")));
    EXPECT_FALSE(WebAddress::IsWeb(StringPtr(L"local://C:/x.dll")));
    EXPECT_FALSE(WebAddress::IsWeb(StringPtr(L"file:///C:/x.dll")));
    EXPECT_FALSE(WebAddress::IsWeb(StringPtr(L" http://h/")));
}
