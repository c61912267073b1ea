// The labels of the server-data answers that the tests send: status "ret"
// (0 is fine), the servers' list under "name" and "url", and a page address
// whose "sid" the answer may name.
#pragma once

#include "Launcher/Net/NetworkJobs.h"

namespace TavroTest
{

inline Tavro::ServerDataLabels TestServerDataLabels()
{
    using Tavro::String;
    Tavro::ServerDataLabels labels;
    labels.mStatusLabel = String(L"ret");
    labels.mExpectedStatus = String(L"0");
    labels.mIMUrlLabel = String(L"im");
    labels.mIMFlagLabel = String(L"imflag");
    labels.mUserNameLabel = String(L"user");
    labels.mLogoffLabel = String(L"logoff");
    labels.mCurrentServerLabel = String(L"cur");
    labels.mServerNameLabel = String(L"name");
    labels.mServerURLLabel = String(L"url");
    labels.mName1 = String(L"sid");
    labels.mName2 = String(L"zone");
    labels.mPageAddress = String(L"http://g/play?sid=2&x=1");
    return labels;
}

} // namespace TavroTest
