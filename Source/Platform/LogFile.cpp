#include "Platform/LogFile.h"

#include <windows.h>

#include "Common/Kernel.h"
#include "Common/OwnFiles.h"
#include "Common/Path.h"
#include "Common/StringFormatter.h"
#include "Platform/File.h"
#include "Platform/FileSystem.h"

namespace Tavro
{

static const _dword _MAX_PATH_TEXT = 1024;

static LogSink& TraceSink()
{
#if TAVRO_LOADING_SCREEN
    return TraceOutputRecord::Get()->mTraceSink;
#else
    return Kernel::GetInstance()->mTraceSink;
#endif
}

static LogSink& ErrorSink()
{
#if TAVRO_LOADING_SCREEN
    return TraceOutputRecord::Get()->mErrorSink;
#else
    return Kernel::GetInstance()->mErrorSink;
#endif
}

// The file name of the process's program without folder and extension.
static String GetProgramName()
{
    wchar_t path[_MAX_PATH_TEXT];
    DWORD length = GetModuleFileNameW(_null, path, _MAX_PATH_TEXT);
    if (length == 0 || length >= _MAX_PATH_TEXT)
        return String();
    return Path::GetFileName(path, false, false);
}

// Replaces the sink's log file by a new, empty one at path.
static void OpenLogFile(LogSink& sink, StringPtr path)
{
    // A sink still bound to an earlier log file lets go of it first; the
    // exchange waits for the lines being written, so the handle is closed
    // only when no writer holds it.
    if (sink.mWrite == LogFileWrite)
    {
        LogSink none = {_null, _null};
        HANDLE previous = (HANDLE) ExchangeLogSink(sink, none).mContext;
        if (previous != _null && previous != INVALID_HANDLE_VALUE)
            CloseHandle(previous);
    }

    File file;
    static const _byte _BYTE_ORDER_MARK[2] = {0xFF, 0xFE};
    if (!file.Create(path) || !file.Write(_BYTE_ORDER_MARK, sizeof(_BYTE_ORDER_MARK)))
        return;
    LogSink bound = {LogFileWrite, (void*) file.Detach()};
    ExchangeLogSink(sink, bound);
}

void OpenLogFiles(StringPtr logName, StringPtr folder, StringPtr programName)
{
    String folderText = folder.Length() != 0 ? String(folder) : GetCurrentFolder();
    String programText = programName.Length() != 0 ? String(programName) : GetProgramName();
    const wchar_t* dash = logName.Length() != 0 ? L"-" : L"";

    String tracePath = StringFormatter::Format(L"%ls\\%ls-%ls%ls%ls", folderText.Get(), programText.Get(),
                                               logName.Get(), dash, OwnFile::_TRACE_LOG_ENDING);
    String errorPath = StringFormatter::Format(L"%ls\\%ls-%ls%ls%ls", folderText.Get(), programText.Get(),
                                               logName.Get(), dash, OwnFile::_ERROR_LOG_ENDING);
    OpenLogFile(TraceSink(), tracePath);
    OpenLogFile(ErrorSink(), errorPath);
}

void LogFileWrite(const wchar_t* text, void* context, bool appendNewline)
{
    HANDLE handle = (HANDLE) context;
    if (handle == _null || handle == INVALID_HANDLE_VALUE)
        return;
    // The handle stays owned by the sink: borrow it for the write.
    File file;
    file.AttachHandle(handle);
    file.Write(text, WideTextLength(text) * sizeof(wchar_t));
    if (appendNewline)
        file.Write(L"\r\n", 2 * sizeof(wchar_t));
    file.Detach();
}

} // namespace Tavro
