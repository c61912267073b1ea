// EngineFileFetch: what the loader keeps while it fetches the engine files:
// the ranges, one a file, fetched in order by one worker a little ahead of
// the jobs that unpack, check and save them side by side, and what a failed
// range leaves for its next try.
#pragma once

#include "Common/MemBuffer.h"
#include "LoadingScreen/Package/ToaHeader.h"
#include "LoadingScreen/Package/TobFileJob.h"
#include "Platform/Net/WebTransfer.h"

namespace Tavro
{

struct EngineFileFetch
{
    // Engine files being unpacked, checked and saved, side by side; their
    // outcomes are taken in the order of the files, from mJobFirst on. A
    // job that takes its range as it comes may wait long in the ring for the
    // outcomes before it (the first executable's signature check can take a
    // few hundred milliseconds), so the ring holds a job for every file;
    // jobs on fetched blocks, which unpack at full speed, are at most
    // mJobSlots (one for every two processors, two to four).
    static const _dword _JOB_SLOTS = 4;
    static const _dword _JOB_RING = ToaHeader::_FILE_COUNT;
    TobFileJob   mJobs[_JOB_RING];
    _dword       mJobSlots = 2;
    _dword       mJobFirst = 0;
    _dword       mJobCount = 0;
    // The engine files to fetch, one range each, fetched in order by one
    // worker (the loader's download) a little ahead of the jobs; the first
    // mTobTaken are in, and the first mTobJobbed have their jobs (a job given
    // a range as it is let go takes its bytes as they come, into the job's
    // view).
    WebRangeList mTobRanges;
    MemBuffer    mTobBuffers[ToaHeader::_FILE_COUNT];
    float        mTobFractions[ToaHeader::_FILE_COUNT] = {};
    _dword       mTobEntries[ToaHeader::_FILE_COUNT] = {};
    _dword       mTobTaken = 0;
    _dword       mTobJobbed = 0;
    MemBuffer    mSpareBlock;                          // a saved file's fetched block, for the next range
    // The first bytes of a file whose range failed: its next try asks only
    // for the rest.
    MemBuffer    mKeptBlock;
    _dword       mKeptIndex = ToaHeader::_FILE_COUNT;  // the file's entry; _FILE_COUNT for none
    _dword       mFailingIndex = ToaHeader::_FILE_COUNT; // the file that failed last; _FILE_COUNT for none
    _dword       mFileFailures = 0;                    // its failed tries in a row
};

} // namespace Tavro
