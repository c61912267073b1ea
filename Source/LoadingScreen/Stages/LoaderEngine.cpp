// The engine module: creating the engine, its preparation stage and the
// configuration text handed to it.
#include "LoadingScreen/Stages/Tavro3DLoader.h"

#include "Common/GameParams.h"
#include "Common/Log.h"
#include "Common/StringFormatter.h"
#include "Common/WebAddress.h"
#include "LoadingScreen/Package/LoaderSettings.h"
#include "LoadingScreen/Stages/LoaderTransfer.h"
#include "Platform/FileSystem.h"
#include "Platform/WorkerThread.h"

using namespace Tavro;

namespace
{

// Data files above this size are deleted before the engine starts.
const _qword _LARGEST_DATA_FILE = 0x80000000ull;

// A text placed into the "|"-separated configuration: a "|" inside it would
// split it, so it is written as its URL escape (the texts are URLs and URL
// query values).
String EscapeSeparators(StringPtr text)
{
    String escaped(text);
    escaped.ReplaceAll(L"|", L"%7C");
    return escaped;
}

// The keys of a "key|value|key|value" configuration, joined with "|": the
// values (tick addresses, hosts) stay out of the log.
String ConfigurationKeys(StringPtr configuration)
{
    Array<String> fields;
    StringFormatter::Split(configuration, fields, StringPtr(L"|"), StringPtr());
    String keys;
    for (_dword i = 0; i < fields.GetLength(); i += 2)
    {
        if (!keys.IsEmpty())
            keys.AppendText(L"|");
        keys.AppendString(fields[i]);
    }
    return keys;
}

} // namespace

String Tavro3DLoader::BuildEngineConfiguration() const
{
    // Keys and values alternate, so an entry is joined with "|" only to
    // what comes before it: a leading "|" would pair every key with the
    // wrong value.
    String configuration = mEngine.mParameters;
    configuration.TrimRightChar(L'|');
    if (!mReports.mTickUrl.IsEmpty() && StringPtr(configuration).FindText(GameParam::_TICKURL) == (_dword) -1)
    {
        String rest = StringFormatter::Format(L"&sg=%d%ls", mStage, ReportSuffix().Get());
        String tick = EscapeSeparators(JoinQuery(mReports.mTickUrl, rest));
        if (!configuration.IsEmpty())
            configuration.AppendText(L"|");
        configuration.AppendString(
            StringFormatter::Format(L"%ls|%ls|%ls|%d", GameParam::_TICKURL, tick.Get(), GameParam::_TICKINTERVAL,
                                   (int) mReports.mTickInterval));
    }
    if (!mCdnHost.IsEmpty())
    {
        if (!configuration.IsEmpty())
            configuration.AppendText(L"|");
        configuration.AppendText(L"cdnhost|");
        configuration.AppendString(mCdnHost);
    }
    return configuration;
}

void Tavro3DLoader::CheckDataSize()
{
    if (mHeader.mDataName[0] == 0)
        return;
    String path = StringFormatter::Format(L"%ls\\%ls.tod", GetCurrentFolder().Get(), mHeader.mDataName);
    if (SizeOfPath(path) > _LARGEST_DATA_FILE)
    {
        DeleteFileForced(path);
        LogTrace(L"[Loader] TOD too large, delete it : %ls", path.Get());
    }
}

void Tavro3DLoader::CreateEngine()
{
    // The engine's configuration carries the tick URL with its run
    // identifier: while the hardware address is looked up the engine waits,
    // and Update makes it once the address is in.
    if (!mReports.mMacLookup.IsDone())
    {
        if (!mEngine.mDue)
            LogTrace(L"[Loader] The engine waits for the run identifier");
        mEngine.mDue = _true;
        return;
    }
    mEngine.mDue = _false;
    TakeRunIdentifier();
    StopDownload();
    WebTransfer::DestroyHandle(mMainHandle);
    mMainHandle = _null;

    // The module and its executable companions are held from their checks
    // until the module is loaded.
    String path = StringFormatter::Format(L"%ls\\%ls", GetCurrentFolder().Get(), mEngine.mModuleName.Get());
    HeldFile companions[ToaHeader::_FILE_COUNT];
    if (!HoldCompanions(companions) || !mEngine.mTable.LoadTrusted(path))
    {
        LogFailure(L"[Loader] Load TOB failed: %ls", path.Get());
        return;
    }

    String configuration = BuildEngineConfiguration();
    CheckDataSize();
    if (mEngine.mTable.mCreate(mHostWindow, &mHeader, CurrentUrl().Get(), configuration.Get(), 0) == 0)
    {
        LogFailure(L"[Loader] Create TOB failed: %ls, %ls", WebAddress::ForLog(CurrentUrl()).Get(),
                   ConfigurationKeys(StringPtr(configuration)).Get());
        return;
    }
    if (!mReports.mErrorUrl.IsEmpty() && mEngine.mTable.mConfig != _null)
        mEngine.mTable.mConfig(GameParam::_ERRURL, mReports.mErrorUrl.Get());
    SetStage(5);
}

bool Tavro3DLoader::HoldCompanions(HeldFile* held)
{
    if (mMode >= 2)
        return _true;
    for (_dword i = 0; i < ToaHeader::_FILE_COUNT; i++)
    {
        const wchar_t* name = mHeader.mFiles[i].mName;
        if (name[0] == 0 || name[0] == L'@' || StringPtr(mEngine.mModuleName).EqualsNoCase(name) || !FileExists(name))
            continue;
        if (!KeepExecutableImage(name, held[i]))
            return _false;
    }
    return _true;
}

void Tavro3DLoader::StepEngine(_dword elapsed)
{
    if (mEngine.mTable.mUpdate(mHostWindow, elapsed) != 0 && mDelay == 0)
    {
        SetStage(6);
        ReleaseScreen();
    }
    float fraction = 0.0f;
    mEngine.mTable.mProgress(&fraction, &mResourceCount, &mFinishedCount, &mTotalSize, &mFinishedSize);
    mProgress = 0.4f + 0.6f * fraction;
}
