// ReportState: what the loader keeps for its reports to the tick URL and the
// report URL: the run identifier and its look-up, the reports held until the
// identifier is in, the tick URL with the identifier's place in it, the
// figures of the regular report and the texts every report carries.
#pragma once

#include "Common/Array.h"
#include "Common/String.h"
#include "Platform/MacAddressLookup.h"
#include "Platform/Net/WebTransfer.h"

namespace Tavro
{

struct ReportState
{
    // No place for the run identifier: the report needs none.
    static const _dword _NO_HOLE = 0xFFFFFFFF;

    WebTransferHandle mTickHandle = _null;     // made at the first report sent
    String            mTickUrl;
    _dword            mTickUrlHole = _NO_HOLE; // where the run identifier goes in mTickUrl; _NO_HOLE
    Array<String>     mHeldTicks;              // reports made before the run identifier was in
    Array<_dword>     mHeldHoles;              // the place of the run identifier in each
    String            mRunIdentifier;          // "<MAC>_yyyymmddhhmmss"; empty until the look-up is in
    String            mRunTime;                // "_yyyymmddhhmmss" of the loader's creation
    MacAddressLookup  mMacLookup;
    String            mBuildDate;              // see Tavro3DLoader::MakeBuildDateText
    String            mReportUrl;              // the selected server is reported to it
    String            mErrorUrl;               // handed to the engine
    String            mAppVersion;
    String            mFlashVersion;
    _dword            mTickInterval = 10000;   // ms between regular reports; 0 for none
    _dword            mTickCount = 0;          // ms since the tick URL was set
    _dword            mLastReport = 0;         // mTickCount at the last regular report
};

} // namespace Tavro
