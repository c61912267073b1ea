// Stage changes, tick reports and the publisher's server data.
#include "LoadingScreen/Stages/Tavro3DLoader.h"

#include <vector>

#include "Common/GameParams.h"
#include "Common/Log.h"
#include "Common/RegexMatcher.h"
#include "Common/StringEncoding.h"
#include "Common/StringFormatter.h"
#include "Common/WebAddress.h"
#include "Platform/WorkerThread.h"

using namespace Tavro;

namespace
{

// True when the query of the URL holds the key ("s=" for key "s").
bool HasQueryKey(StringPtr url, const wchar_t* key)
{
    // Requiring a leading "&" or "?" stops key "s" from matching inside another key, such as
    // "&ss=" or "&xs=".
    String amp = String::ConcatToText(L"&", String(key)).ConcatText(L"=");
    String question = String::ConcatToText(L"?", String(key)).ConcatText(L"=");
    return url.FindText(amp) != (_dword) -1 || url.FindText(question) != (_dword) -1;
}

} // namespace

String Tavro3DLoader::JoinQuery(StringPtr url, StringPtr rest)
{
    String joined(url);
    if (url.Find(L'?') == (_dword) -1 && rest.StartsWithChar(L'&'))
    {
        joined.AppendText(L"?");
        joined.AppendPtr(rest.Offset(1));
        return joined;
    }
    joined.AppendPtr(rest);
    return joined;
}

String Tavro3DLoader::ReportSuffix() const
{
    // Without an app version the report carries no "av" key at all.
    if (mReports.mAppVersion.IsEmpty())
        return String();
    return String::ConcatToText(L"&av=", mReports.mAppVersion);
}

void Tavro3DLoader::SendTick(StringPtr url, _dword hole)
{
    // Until the run identifier is in, a report that needs it waits, and so
    // does every report after it.
    if (mReports.mRunIdentifier.IsEmpty() && (hole != ReportState::_NO_HOLE || mReports.mHeldTicks.GetLength() != 0))
    {
        mReports.mHeldTicks.Add(String(url));
        mReports.mHeldHoles.Add(hole);
        return;
    }
    // The handle is made only when a report actually goes out, so a loader that never reports
    // opens none; the destructor frees it.
    if (mReports.mTickHandle == _null)
        mReports.mTickHandle = WebTransfer::CreateHandle(_true);
    WebTransfer::SendGet(mReports.mTickHandle, url);
}

void Tavro3DLoader::SendTickReport(StringPtr rest)
{
    // The tick URL's hole is passed along because rest is appended after it, so the offset stays
    // valid for a report held until the identifier is in.
    SendTick(JoinQuery(mReports.mTickUrl, rest), mReports.mTickUrlHole);
}

void Tavro3DLoader::TakeRunIdentifier()
{
    // Called on every Update; this returns at once when the identifier is already set or the
    // look-up is still running.
    if (!mReports.mRunIdentifier.IsEmpty() || !mReports.mMacLookup.IsDone())
        return;
    mReports.mRunIdentifier = mReports.mMacLookup.Take();
    // The identifier is never empty from here on, even when no address was found, because mRunTime
    // always holds "_" and the time.
    mReports.mRunIdentifier.AppendString(mReports.mRunTime);
    if (mReports.mTickUrlHole != ReportState::_NO_HOLE)
        mReports.mTickUrl.Insert(mReports.mTickUrlHole, mReports.mRunIdentifier);
    mReports.mTickUrlHole = ReportState::_NO_HOLE;
    Array<String> held;
    Array<_dword> holes;
    // Swapping empties the held lists first, so the SendTick calls below go straight out instead
    // of being held again.
    held.Swap(mReports.mHeldTicks);
    holes.Swap(mReports.mHeldHoles);
    for (_dword i = 0; i < held.GetLength(); i++)
    {
        // Each hole was recorded before the report's rest was appended, so the offset still points
        // just after "s=".
        if (holes[i] != ReportState::_NO_HOLE)
            held[i].Insert(holes[i], mReports.mRunIdentifier);
        SendTick(held[i]);
    }
}

void Tavro3DLoader::SetStage(int stage)
{
    // The stage is kept even without a tick URL, so SetTickUrl can report it later.
    mStage = stage;
    if (mReports.mTickUrl.IsEmpty())
        return;
    SendTickReport(StringFormatter::Format(L"&sg=%d%ls", stage, ReportSuffix().Get()));
}

void Tavro3DLoader::SetTickUrl(StringPtr value)
{
    mReports.mTickUrl.Assign(value);
    mReports.mTickUrlHole = ReportState::_NO_HOLE;
    if (!HasQueryKey(mReports.mTickUrl, L"s"))
    {
        // While the look-up runs, the identifier's place is kept: it is
        // filled in once the identifier is in (TakeRunIdentifier).
        mReports.mTickUrl = JoinQuery(mReports.mTickUrl, String::ConcatToText(L"&s=", mReports.mRunIdentifier));
        if (mReports.mRunIdentifier.IsEmpty())
            mReports.mTickUrlHole = mReports.mTickUrl.Length();
    }
    if (!mReports.mBuildDate.IsEmpty() && !HasQueryKey(mReports.mTickUrl, L"cv"))
        mReports.mTickUrl = JoinQuery(mReports.mTickUrl, String::ConcatToText(L"&cv=", mReports.mBuildDate));
    if (!mReports.mFlashVersion.IsEmpty())
        mReports.mTickUrl = JoinQuery(mReports.mTickUrl, String::ConcatToText(L"&fv=", mReports.mFlashVersion));
    SendTickReport(StringFormatter::Format(L"&sg=%d", mStage));
}

void Tavro3DLoader::StepReports(_dword elapsed)
{
    if (mReports.mTickUrl.IsEmpty())
        return;
    mReports.mTickCount += elapsed;
    if (mReports.mTickInterval == 0 || mReports.mTickCount < mReports.mLastReport + mReports.mTickInterval)
        return;
    // Advancing by the interval, rather than jumping to mTickCount, keeps reports on a fixed grid.
    // With an interval of 10000, reports go out at t=10, 20 and so on. After a long frame only one
    // report is sent per Update, and the rest catch up on later frames.
    mReports.mLastReport += mReports.mTickInterval;
    SendTickReport(StringFormatter::Format(L"&sg=%d&pg=%f%ls&m=0&t=%d", mStage, (double) mProgress,
                                           ReportSuffix().Get(), (int) (mReports.mLastReport / 1000)));
}

void Tavro3DLoader::StartServerData(StringPtr url)
{
    EnsureMainHandle();
    StopDownload();
    mServerDataUrl.Assign(url);
    // Only a pending server-data retry is cleared, since this new URL replaces the one it would
    // retry.
    if (mRetry == _RETRY_SERVER_DATA)
        ClearFailure();
    StartDownload(&mServerDataBuffer, 0, WebTransfer::_OPEN, url);
    LogTrace(L"[Loader] Download server data : %ls", WebAddress::ForLog(StringPtr(url)).Get());
    // Stage 1 makes StepStage call StepServerData.
    SetStage(1);
}

void Tavro3DLoader::StepServerData()
{
    if (mRetry == _RETRY_SERVER_DATA)
    {
        // During the pause nothing else is checked; when it ends, the stored URL is asked again.
        if (RetryDue())
            StartDownload(&mServerDataBuffer, 0, WebTransfer::_OPEN, mServerDataUrl);
        return;
    }
    String reason;
    if (DownloadGaveUp(reason))
    {
        LogFailure(L"[Loader] Download server data failed: %ls", reason.Get());
        NoteFailure(_RETRY_SERVER_DATA, StringFormatter::Format(L"The server data cannot be fetched (%ls)",
                                                                reason.Get()));
        return;
    }
    if (ReadFraction() < 1.0f)
        return;
    // Clearing the failure also resets mFailuresInRow, so the next failure starts the doubling
    // from its first pause.
    ClearFailure();
    StopDownload();
    SetStage(2);
    _byte zero = 0;
    // The terminator is counted in size. UTF-8 never yields more UTF-16 units than it has bytes,
    // so size + 1 wide characters always fit.
    mServerDataBuffer.Append(&zero, 1);
    _dword size = mServerDataBuffer.GetSize();
    std::vector<wchar_t> text(size + 1, 0);
    StringEncoding::Utf8ToWide(text.data(), size + 1, reinterpret_cast<const char*>(mServerDataBuffer.GetData()));
    mServerDataBuffer.Clear();
    Setup(GameParam::_SERVERDATA, text.data());
}

void Tavro3DLoader::ParseServerData(StringPtr text)
{
    RegexMatcher matcher;
    matcher.Compile(L"\"default\":\\d+");
    int begin = 0, end = 0;
    // The 10 characters skipped are the quoted "default" and its colon. With "\"default\":42", the
    // identifier becomes "42".
    if (matcher.FindMatches(text, &begin, &end, 1, _false) != 1 || end - begin <= 10)
        return;
    String identifier(text.Offset((_dword) begin + 10), (_dword) (end - begin - 10));

    String pattern = StringFormatter::Format(L"\"%ls\":\\[", identifier.Get());
    // The lazy match runs from "\"42\":[" up to the first "]".
    pattern.AppendText(L".+?\\]");
    matcher.Compile(pattern);
    if (matcher.FindMatches(text, &begin, &end, 1, _false) != 1)
        return;
    // The 4 characters skipped are the identifier's two quotes, the colon and "[". The list also
    // stops before the closing "]".
    _dword listStart = (_dword) begin + identifier.Length() + 4;
    if ((_dword) end <= listStart)
        return;
    String list(text.Offset(listStart), (_dword) end - 1 - listStart);

    Array<String> fields;
    StringFormatter::Split(list, fields, L",", L" \t\r\n");
    // At least 8 fields are needed, because indices 5 to 7 are read.
    if (fields.GetLength() <= 7)
        return;
    if (!fields[5].IsEmpty())
    {
        String urls = fields[5];
        urls.TrimQuotes();
        Setup(GameParam::_TOAURL, urls);
    }
    if (!fields[6].IsEmpty() && !fields[7].IsEmpty())
    {
        String host = fields[7];
        host.TrimQuotes();
        // Field 7 loses its quotes; field 6 is joined to it with a colon, as it stands.
        Setup(GameParam::_TOAPARAM, StringFormatter::Format(L"host|%ls:%ls", host.Get(), fields[6].Get()));
    }
}
