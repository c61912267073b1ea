// PublisherSites: the sites of the publisher, as the launch script names
// them. A site is a registrable domain under the public suffix list
// ("www.x.com" and "s1.x.com" are the site "x.com"; "a.com.cn" and
// "b.com.cn" are two sites); an IP address, a single-label host and a host
// that is itself a public suffix are a site of their own. An IPv4 address is
// every host a browser reads as one: its last label is a number in any base
// ("10.0.0.0x1", "0x7f.1"). Scheme and port do not count. The sites decide which page may be the game page and which
// documents of it give game parameters.
#pragma once

#include "Common/Array.h"
#include "Common/String.h"
#include "Common/Types.h"

namespace Tavro
{

class PublisherSites
{
public:
    // Adds the site of an address the launch script sets; an address that is
    // not a web address with a readable host adds nothing.
    void AddAddress(StringPtr url);

    // Forgets every site.
    void Clear();

    // True when url is an http or https address whose host is on one of the
    // sites.
    bool IsOnSites(StringPtr url) const;

    // True when url is the game page's address: it contains (case-sensitive)
    // one of the quiet URLs anywhere, and its host is on the sites.
    bool IsGamePage(StringPtr url, const Array<String>& quietURLs) const;

    // The lower-case host of an http or https address; empty for any other
    // address, a host with characters outside letters, digits, ".", "-" and
    // "_", or an authority that readers could take apart differently (a "\"
    // in it).
    static String GetHost(StringPtr url);

    // The site of a lower-case host (see above); empty for an empty host.
    static String GetSite(StringPtr host);

private:
    Array<String> mSites;
};

} // namespace Tavro
