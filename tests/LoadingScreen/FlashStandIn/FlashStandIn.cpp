// The Flash control's stand-in: class object, control, movie and journal.
#include <windows.h>
#include <ole2.h>

#include <cstdarg>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "FlashStandIn.h"
#include "Support/StandInJournal.h"
#include "Support/StandInOleObject.h"
#include "Support/StandInServer.h"
#include "Support/Utf8Text.h"

using TavroTest::Wide;

namespace
{

// The class identifier that sServer serves and that GetUserClassID reports.
const CLSID _CLSID_FLASH = {0xD27CDB6E, 0xAE6D, 0x11CF, {0x96, 0xB8, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

// This state is shared by all controls of the library: the journal the tests read, the count that
// DllCanUnloadNow uses, and the latest movie window.
StandInJournal sJournal;
int sLiveObjects = 0;
HWND sMovieWindow = nullptr;

void Note(const wchar_t* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    sJournal.Add(format, arguments);
    va_end(arguments);
}

// Button presses are journalled so a test can see that a click reached the movie window.
LRESULT CALLBACK MovieWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_RBUTTONDOWN)
        Note(L"rbuttondown");
    else if (message == WM_LBUTTONDOWN)
        Note(L"lbuttondown");
    return DefWindowProcW(window, message, wParam, lParam);
}

// Dispatch identifiers start at 1 and follow the order of the names in GetIDsOfNames, which
// assigns index+1.
enum Member
{
    _LOAD_MOVIE = 1,
    _PLAY,
    _SET_VARIABLE,
    _GET_VARIABLE,
    _SET_ZOOM_RECT,
    _MENU,
    _BACKGROUND_COLOR,
};

// One line of a movie script: when playback reaches mFrame, variable mName takes mValue.
struct Assignment
{
    int          mFrame;
    std::wstring mName;
    std::wstring mValue;
};

class FlashControl : public StandInOleObject, public IOleInPlaceObject, public IDispatch
{
public:
    // Each live control is counted, and DllCanUnloadNow answers from that count.
    FlashControl() { sLiveObjects++; }

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** result) override
    {
        // IUnknown is answered with the IOleObject pointer, so every query for IUnknown returns
        // the same pointer.
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IOleObject))
            *result = static_cast<IOleObject*>(this);
        else if (IsEqualIID(iid, IID_IOleWindow) || IsEqualIID(iid, IID_IOleInPlaceObject))
            *result = static_cast<IOleInPlaceObject*>(this);
        else if (IsEqualIID(iid, IID_IDispatch))
            *result = static_cast<IDispatch*>(this);
        else
        {
            *result = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++mReferences; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // When the last reference goes, the movie window is destroyed and the control is uncounted
        // before the control deletes itself.
        ULONG left = --mReferences;
        if (left == 0)
        {
            CloseWindow();
            sLiveObjects--;
            delete this;
        }
        return left;
    }

    // IOleObject (what StandInOleObject leaves)
    HRESULT STDMETHODCALLTYPE SetClientSite(IOleClientSite* site) override
    {
        // The new site is AddRef'd before the old one is released, so setting the same site again
        // does not free it.
        if (site != nullptr)
            site->AddRef();
        if (mSite != nullptr)
            mSite->Release();
        mSite = site;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetClientSite(IOleClientSite** site) override
    {
        *site = mSite;
        if (mSite != nullptr)
            mSite->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetHostNames(LPCOLESTR, LPCOLESTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Close(DWORD) override
    {
        CloseWindow();
        Note(L"closed");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DoVerb(LONG, LPMSG, IOleClientSite*, LONG, HWND parent, LPCRECT area) override
    {
        // A second DoVerb keeps the existing window and journals nothing.
        if (mWindow != nullptr)
            return S_OK;
        WNDCLASSW windowClass = {};
        windowClass.lpfnWndProc = MovieWindowProc;
        windowClass.hInstance = GetModuleHandleW(L"FlashStandIn.dll");
        windowClass.lpszClassName = L"TavroFlashStandInMovie";
        // A repeat registration fails because the class already exists, and CreateWindowExW still
        // uses the registered class.
        RegisterClassW(&windowClass);
        mWindow = CreateWindowExW(0, L"TavroFlashStandInMovie", L"movie", WS_CHILD | WS_VISIBLE, area->left,
                                  area->top, area->right - area->left, area->bottom - area->top, parent, nullptr,
                                  windowClass.hInstance, nullptr);
        sMovieWindow = mWindow;
        // The journal gets the movie's size, for example "window 640x480".
        Note(L"window %ldx%ld", area->right - area->left, area->bottom - area->top);
        return mWindow != nullptr ? S_OK : E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE GetUserClassID(CLSID* id) override
    {
        *id = _CLSID_FLASH;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMiscStatus(DWORD, DWORD*) override { return E_NOTIMPL; }

    // IOleWindow and IOleInPlaceObject
    HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override
    {
        *window = mWindow;
        return mWindow != nullptr ? S_OK : E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE InPlaceDeactivate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE UIDeactivate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetObjectRects(LPCRECT position, LPCRECT) override
    {
        MoveWindow(mWindow, position->left, position->top, position->right - position->left,
                   position->bottom - position->top, TRUE);
        // The journal gets the new size, for example "rects 800x600".
        Note(L"rects %ldx%ld", position->right - position->left, position->bottom - position->top);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ReactivateAndUndo() override { return E_NOTIMPL; }

    // IDispatch
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override
    {
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    // Names are matched without regard to case, so "play" gets 2; the first unknown name ends the
    // call with DISP_E_UNKNOWNNAME, after the names before it have their identifiers.
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override
    {
        static const wchar_t* const sNames[] = {L"LoadMovie", L"Play", L"SetVariable", L"GetVariable",
                                                L"SetZoomRect", L"Menu", L"BackgroundColor"};
        for (UINT i = 0; i < count; i++)
        {
            ids[i] = DISPID_UNKNOWN;
            for (int k = 0; k < 7; k++)
                if (_wcsicmp(names[i], sNames[k]) == 0)
                    ids[i] = k + 1;
            if (ids[i] == DISPID_UNKNOWN)
                return DISP_E_UNKNOWNNAME;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID, LCID, WORD, DISPPARAMS* parameters, VARIANT* result,
                                     EXCEPINFO*, UINT*) override
    {
        // Arguments arrive last to first.
        auto text = [&](UINT index) -> std::wstring {
            // Index 0 is the first argument as the caller wrote it: with cArgs 2, index 0 reads
            // rgvarg[1].
            VARIANT& value = parameters->rgvarg[parameters->cArgs - 1 - index];
            // A non-string argument or a null BSTR reads as empty.
            return value.vt == VT_BSTR && value.bstrVal != nullptr ? std::wstring(value.bstrVal) : std::wstring();
        };
        auto number = [&](UINT index) -> long {
            VARIANT converted;
            VariantInit(&converted);
            // The argument is converted to a 32-bit integer, so a string "3" or a short 3 both
            // give 3.
            VariantChangeType(&converted, &parameters->rgvarg[parameters->cArgs - 1 - index], 0, VT_I4);
            return converted.lVal;
        };
        switch (member)
        {
        case _LOAD_MOVIE:
            return LoadMovie(number(0), text(1));
        case _PLAY:
            Note(L"Play");
            // Play restarts at frame 0 and at once applies the script entries for frame 0.
            mPlaying = true;
            mFrame = 0;
            RunFrames();
            return S_OK;
        case _SET_VARIABLE:
            SetVariable(text(0), text(1));
            return S_OK;
        case _GET_VARIABLE:
            if (result != nullptr)
            {
                std::wstring name = text(0);
                // "$version" has a fixed answer; any other unknown name is inserted into the map
                // with an empty value and answers empty.
                std::wstring value = name == L"$version" ? L"WIN 32,0,0,1" : mVariables[name];
                result->vt = VT_BSTR;
                // The caller receives a newly allocated BSTR in the result.
                result->bstrVal = SysAllocString(value.c_str());
            }
            return S_OK;
        case _SET_ZOOM_RECT:
            Note(L"SetZoomRect %ld %ld %ld %ld", number(0), number(1), number(2), number(3));
            return S_OK;
        case _MENU:
            // Any nonzero argument is journalled as 1.
            Note(L"Menu %ld", number(0) != 0 ? 1L : 0L);
            return S_OK;
        case _BACKGROUND_COLOR:
            Note(L"BackgroundColor %ld", number(0));
            return S_OK;
        default:
            return DISP_E_MEMBERNOTFOUND;
        }
    }

private:
    virtual ~FlashControl() {}

    // sMovieWindow is cleared only when it holds this control's own window, so another control's
    // window stays reported.
    void CloseWindow()
    {
        if (mWindow != nullptr && IsWindow(mWindow))
            DestroyWindow(mWindow);
        if (sMovieWindow == mWindow)
            sMovieWindow = nullptr;
        mWindow = nullptr;
    }

    // The script is a text file with one "frame name value" line per entry; the value is the rest
    // of the line less one leading space, so "3 Ready yes" sets Ready to yes at frame 3; lines
    // that do not parse are skipped, and the journal names only the file, not its folder.
    HRESULT LoadMovie(long layer, const std::wstring& path)
    {
        size_t slash = path.find_last_of(L"\\/");
        Note(L"LoadMovie %ld %ls", layer, path.substr(slash == std::wstring::npos ? 0 : slash + 1).c_str());
        std::ifstream file(path.c_str());
        if (!file)
            return E_FAIL;
        mScript.clear();
        std::string line;
        bool first = true;
        while (std::getline(file, line))
        {
            // A trailing carriage return is dropped, so scripts with CRLF line ends read the same.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            // Only the first line can refuse the load; the script has already been cleared by
            // then.
            if (first && line == "refuse")
                return E_FAIL;
            first = false;
            std::istringstream fields(line);
            Assignment assignment;
            std::string name, value;
            if (!(fields >> assignment.mFrame >> name))
                continue;
            std::getline(fields, value);
            if (!value.empty() && value[0] == ' ')
                value.erase(0, 1);
            assignment.mName = Wide(name);
            assignment.mValue = Wide(value);
            mScript.push_back(assignment);
        }
        mNext = 0;
        return S_OK;
    }

    // A progress update advances one frame while playing and then applies any due entries; the
    // speed variable is stored without a journal line, and every other variable is journalled.
    void SetVariable(const std::wstring& name, const std::wstring& value)
    {
        mVariables[name] = value;
        if (name == L"TavroLoaderProgress")
        {
            if (mPlaying)
                mFrame++;
            RunFrames();
        }
        else if (name != L"TavroLoaderSpeed")
            Note(L"SetVariable %ls=%ls", name.c_str(), value.c_str());
    }

    // Entries are applied in file order, and applying stops at the first entry whose frame is
    // still ahead, even if entries after it are due.
    void RunFrames()
    {
        while (mPlaying && mNext < mScript.size() && mScript[mNext].mFrame <= mFrame)
        {
            mVariables[mScript[mNext].mName] = mScript[mNext].mValue;
            mNext++;
        }
    }

    // The count starts at 1 for the creator; MakeControl drops that reference after its query.
    ULONG mReferences = 1;
    IOleClientSite* mSite = nullptr;
    HWND mWindow = nullptr;
    std::map<std::wstring, std::wstring> mVariables;
    std::vector<Assignment> mScript;
    // The index of the first script entry not yet applied.
    size_t mNext = 0;
    int mFrame = 0;
    bool mPlaying = false;
};

// QueryInterface adds a reference and Release drops the construction one, so on success the caller
// holds the only reference; when the query fails, the count reaches 0 and the control is deleted.
// "created" is journalled either way.
HRESULT MakeControl(REFIID iid, void** result)
{
    Note(L"created");
    FlashControl* control = new FlashControl();
    HRESULT status = control->QueryInterface(iid, result);
    control->Release();
    return status;
}

StandInServer sServer(_CLSID_FLASH, &MakeControl);

} // namespace

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID id, REFIID iid, void** result)
{
    return sServer.GetClassObject(id, iid, result);
}

// Unloading is allowed only when no control is alive.
extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow()
{
    return sLiveObjects == 0 ? S_OK : S_FALSE;
}

FLASH_STANDIN_API HRESULT FlashStandIn_Register()
{
    return sServer.Register();
}

FLASH_STANDIN_API void FlashStandIn_Revoke()
{
    sServer.Revoke();
}

FLASH_STANDIN_API int FlashStandIn_ReadJournal(wchar_t* buffer, int capacity)
{
    return sJournal.Read(buffer, capacity);
}

FLASH_STANDIN_API void FlashStandIn_ClearJournal()
{
    sJournal.Clear();
}

FLASH_STANDIN_API int FlashStandIn_LiveObjects()
{
    return sLiveObjects;
}

// Returns the most recently created movie window, or null once the control that owns it has closed
// it.
FLASH_STANDIN_API HWND FlashStandIn_MovieWindow()
{
    return sMovieWindow;
}
