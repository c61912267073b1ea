// Reading name/value parameter elements out of the page an embedded browser
// shows, through the document objects' IDispatch (late binding by name).
#include <windows.h>
#include <ole2.h>
#include <exdisp.h>
#include <servprov.h>

#include "Common/GameParams.h"
#include "Launcher/Browser/BrowserHost.h"

namespace Tavro
{

namespace
{

// Frames read per document.
const long _MAX_FRAMES = 5;

// Longest name or value kept from one attribute.
const _dword _MAX_ATTRIBUTE_CHARS = 8191;

// getAttribute's flag for a case-sensitive attribute name.
const long _ATTRIBUTE_CASE_SENSITIVE = 1;

const wchar_t* const _TRIM_SET = L" \t";

struct ParamReader
{
    const wchar_t*        mTagName;
    const PublisherSites* mSites;
    Array<PageParam>*     mPairs;
    _dword                mRoom;      // characters left of _PAGE_PARAM_CHARS
    bool                  mFull;      // a pair did not fit: reading has ended
    _dword                mAdded;
    bool                  mInFrame;   // reading a frame's document
    Array<String>         mPageKeys;  // keys the page's own document gave
};

// Invokes the named member; the result variant is initialised in any case.
HRESULT InvokeByName(IDispatch* object, const wchar_t* name, WORD flags, VARIANT* arguments, UINT count,
                     VARIANT* result)
{
    VariantInit(result);
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    HRESULT status = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(status))
        return status;
    DISPPARAMS params = {arguments, _null, count, 0};
    return object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, _null, _null);
}

// The dispatch interface a variant carries (a new reference), or null.
IDispatch* TakeDispatch(VARIANT& value)
{
    IDispatch* object = _null;
    if (value.vt == VT_DISPATCH && value.pdispVal != _null)
        value.pdispVal->QueryInterface(IID_IDispatch, (void**) &object);
    else if (value.vt == VT_UNKNOWN && value.punkVal != _null)
        value.punkVal->QueryInterface(IID_IDispatch, (void**) &object);
    VariantClear(&value);
    return object;
}

IDispatch* GetObjectProperty(IDispatch* object, const wchar_t* name)
{
    VARIANT result;
    if (FAILED(InvokeByName(object, name, DISPATCH_PROPERTYGET, _null, 0, &result)))
    {
        VariantClear(&result);
        return _null;
    }
    return TakeDispatch(result);
}

// The collection's "length"; 0 when it cannot be read.
long GetLength(IDispatch* collection)
{
    VARIANT result;
    long length = 0;
    if (SUCCEEDED(InvokeByName(collection, L"length", DISPATCH_PROPERTYGET, _null, 0, &result)) &&
        SUCCEEDED(VariantChangeType(&result, &result, 0, VT_I4)))
        length = result.lVal;
    VariantClear(&result);
    return length;
}

// The collection's item(index) as an object, or null.
IDispatch* GetItem(IDispatch* collection, long index)
{
    VARIANT argument;
    VariantInit(&argument);
    argument.vt   = VT_I4;
    argument.lVal = index;
    VARIANT result;
    if (FAILED(InvokeByName(collection, L"item", DISPATCH_METHOD | DISPATCH_PROPERTYGET, &argument, 1, &result)))
    {
        VariantClear(&result);
        return _null;
    }
    return TakeDispatch(result);
}

// The document's elements with the tag name, or null.
IDispatch* GetTaggedElements(IDispatch* document, const wchar_t* tagName)
{
    IDispatch* all = GetObjectProperty(document, L"all");
    if (all == _null)
        return _null;
    VARIANT argument;
    VariantInit(&argument);
    argument.vt      = VT_BSTR;
    argument.bstrVal = SysAllocString(tagName);
    VARIANT result;
    VariantInit(&result);
    if (argument.bstrVal != _null)
        InvokeByName(all, L"tags", DISPATCH_METHOD, &argument, 1, &result);
    VariantClear(&argument);
    all->Release();
    return TakeDispatch(result);
}

// The element's attribute when it is a text: kept to _MAX_ATTRIBUTE_CHARS
// characters and trimmed of blanks and tabs.
bool GetTextAttribute(IDispatch* element, const wchar_t* name, String& text)
{
    VARIANT arguments[2];    // in reverse order: flags, name
    VariantInit(&arguments[0]);
    arguments[0].vt   = VT_I4;
    arguments[0].lVal = _ATTRIBUTE_CASE_SENSITIVE;
    VariantInit(&arguments[1]);
    arguments[1].vt      = VT_BSTR;
    arguments[1].bstrVal = SysAllocString(name);
    VARIANT result;
    VariantInit(&result);
    bool found = false;
    if (arguments[1].bstrVal != _null &&
        SUCCEEDED(InvokeByName(element, L"getAttribute", DISPATCH_METHOD, arguments, 2, &result)) &&
        result.vt == VT_BSTR)
    {
        _dword length = SysStringLen(result.bstrVal);
        text.Assign(StringPtr(result.bstrVal != _null ? result.bstrVal : L""),
                    length < _MAX_ATTRIBUTE_CHARS ? length : _MAX_ATTRIBUTE_CHARS);
        text.Trim(StringPtr(_TRIM_SET));
        found = true;
    }
    VariantClear(&arguments[1]);
    VariantClear(&result);
    return found;
}

bool HasKey(const Array<String>& keys, StringPtr key)
{
    for (_dword i = 0; i < keys.GetLength(); i++)
        if (StringPtr(keys[i]).Equals(key))
            return true;
    return false;
}

// Appends the pair when it fits in the room left; otherwise reading ends. A
// frame does not give again what the page gave.
void AddPair(ParamReader& reader, PageParam& pair)
{
    String key = GetPageParamKey(pair);
    if (reader.mInFrame && HasKey(reader.mPageKeys, StringPtr(key)))
        return;
    _dword size = pair.mName.Length() + 1 + pair.mValue.Length() + 1;
    if (size > reader.mRoom)
    {
        reader.mFull = true;
        return;
    }
    if (reader.mPairs->Add(pair) == (_dword) -1)
    {
        reader.mFull = true;
        return;
    }
    reader.mRoom -= size;
    reader.mAdded++;
    if (!reader.mInFrame && !HasKey(reader.mPageKeys, StringPtr(key)))
        reader.mPageKeys.Add(key);
}

void ReadElements(ParamReader& reader, IDispatch* document)
{
    IDispatch* elements = GetTaggedElements(document, reader.mTagName);
    if (elements == _null)
        return;
    long count = GetLength(elements);
    for (long i = 0; i < count && !reader.mFull; i++)
    {
        IDispatch* element = GetItem(elements, i);
        if (element == _null)
            continue;
        PageParam pair;
        if (GetTextAttribute(element, L"name", pair.mName))
        {
            GetTextAttribute(element, L"value", pair.mValue);
            AddPair(reader, pair);
        }
        element->Release();
    }
    elements->Release();
}

// A frame window's document; a frame from another site refuses it, and is
// then reached through its own browser.
IDispatch* GetFrameDocument(IDispatch* frame)
{
    IDispatch* document = GetObjectProperty(frame, L"document");
    if (document != _null)
        return document;
    IServiceProvider* services = _null;
    if (FAILED(frame->QueryInterface(IID_IServiceProvider, (void**) &services)))
        return _null;
    IWebBrowser2* browser = _null;
    if (SUCCEEDED(services->QueryService(IID_IWebBrowserApp, IID_IWebBrowser2, (void**) &browser)))
    {
        if (FAILED(browser->get_Document(&document)))
            document = _null;
        browser->Release();
    }
    services->Release();
    return document;
}

// The document's "URL"; empty when it cannot be read.
String GetDocumentUrl(IDispatch* document)
{
    VARIANT result;
    String url;
    if (SUCCEEDED(InvokeByName(document, L"URL", DISPATCH_PROPERTYGET, _null, 0, &result)) &&
        result.vt == VT_BSTR && result.bstrVal != _null)
        url.Assign(StringPtr(result.bstrVal), SysStringLen(result.bstrVal));
    VariantClear(&result);
    return url;
}

// Documents of other sites (advertisements, pages the game page went on to)
// give no parameters, nor do the frames inside them.
bool IsOnSites(const ParamReader& reader, IDispatch* document)
{
    return reader.mSites->IsOnSites(StringPtr(GetDocumentUrl(document)));
}

void ReadDocument(ParamReader& reader, IDispatch* document, bool inFrame)
{
    reader.mInFrame = inFrame;
    ReadElements(reader, document);
    IDispatch* frames = GetObjectProperty(document, L"frames");
    if (frames == _null)
        return;
    long count = GetLength(frames);
    for (long i = 0; i < count && i < _MAX_FRAMES && !reader.mFull; i++)
    {
        IDispatch* frame = GetItem(frames, i);
        if (frame == _null)
            continue;
        IDispatch* frameDocument = GetFrameDocument(frame);
        if (frameDocument != _null)
        {
            if (IsOnSites(reader, frameDocument))
                ReadDocument(reader, frameDocument, true);
            frameDocument->Release();
        }
        frame->Release();
    }
    frames->Release();
}

} // namespace

String GetPageParamKey(const PageParam& pair)
{
    _dword equals = StringPtr(pair.mValue).Find(L'=');
    if (StringPtr(pair.mName).StartsWith(StringPtr(GameParam::_ELEMENT)) && equals != (_dword) -1)
        return pair.mValue.SubString(0, equals);
    return pair.mName;
}

_dword ReadPageGameParams(WebBrowserSite* site, const wchar_t* tagName, const PublisherSites& sites,
                          Array<PageParam>& pairs, bool* cut)
{
    if (cut != _null)
        *cut = false;
    IWebBrowser2* browser = GetBrowserInterface(site);
    if (browser == _null)
        return 0;
    IDispatch* document = _null;
    if (FAILED(browser->get_Document(&document)))
        document = _null;
    browser->Release();
    if (document == _null)
        return 0;

    ParamReader reader = {tagName != _null ? tagName : L"", &sites, &pairs, _PAGE_PARAM_CHARS, false, 0, false,
                          Array<String>()};
    // The document is checked itself: the browser's location and its
    // document change at different moments of a navigation.
    if (IsOnSites(reader, document))
        ReadDocument(reader, document, false);
    document->Release();
    if (cut != _null)
        *cut = reader.mFull;
    return reader.mAdded;
}

} // namespace Tavro
