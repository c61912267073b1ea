// The GDI loading screen's script class "_GDI": constants, properties and
// the drawing members. Members that draw or measure work only while the
// render function runs, and do nothing (or give 0) for an index that is 0 or
// past the end of its list.
#include "LoadingScreen/Screens/RendererGdi.h"

#include <objidl.h>
#include <gdiplus.h>
#include <lua.hpp>

#include <new>

#include "Common/Log.h"
#include "Common/MemBuffer.h"
#include "Common/Variable.h"
#include "LoadingScreen/Screens/ImageDecoder.h"
#include "LoadingScreen/Screens/ScreenHost.h"
#include "LoadingScreen/Screens/ScreenResources.h"
#include "Script/ScriptThunk.h"

using namespace Tavro;

namespace
{

// An unnamed int32 variable that holds the value, used as the value of a class constant.
Variable IntConstant(int value)
{
    Variable constant(StringPtr(), _TYPE_INT32);
    constant.mValue.mInt32 = value;
    return constant;
}

// Horizontal alignment: the value 2 far, else 1 centre, else near; vertical:
// 0x20 far, else 0x10 centre, else near.
Gdiplus::StringAlignment Horizontal(_dword flags)
{
    if (flags & Tavro3DRenderer_GDI::_H_RIGHT)
        return Gdiplus::StringAlignmentFar;
    return (flags & Tavro3DRenderer_GDI::_H_CENTER) ? Gdiplus::StringAlignmentCenter : Gdiplus::StringAlignmentNear;
}

Gdiplus::StringAlignment Vertical(_dword flags)
{
    if (flags & Tavro3DRenderer_GDI::_V_BOTTOM)
        return Gdiplus::StringAlignmentFar;
    return (flags & Tavro3DRenderer_GDI::_V_CENTER) ? Gdiplus::StringAlignmentCenter : Gdiplus::StringAlignmentNear;
}

// A regular font of that family and size in pixels; null when GDI+ knows no
// such family.
Gdiplus::Font* MakeFont(const wchar_t* family, int size)
{
    // Sizes are in pixels, so 16 gives a 16-pixel em. An unknown family leaves a font in an error
    // state rather than a null, hence the status check.
    Gdiplus::Font* font = new Gdiplus::Font(family, (Gdiplus::REAL) size, Gdiplus::FontStyleRegular,
                                            Gdiplus::UnitPixel);
    if (font != _null && (font->GetLastStatus() != Gdiplus::Ok || !font->IsAvailable()))
    {
        delete font;
        font = _null;
    }
    return font;
}

// The generic sans-serif family at that size: found by its name (the
// wrappers' own cached families would outlive a GDI+ shut-down), else the
// face that GDI maps a sans-serif request to.
Gdiplus::Font* MakeSansSerifFont(int size)
{
    Gdiplus::GpFontFamily* generic = _null;
    WCHAR name[LF_FACESIZE] = {};
    if (Gdiplus::DllExports::GdipGetGenericFontFamilySansSerif(&generic) == Gdiplus::Ok &&
        Gdiplus::DllExports::GdipGetFamilyName(generic, name, LANG_NEUTRAL) == Gdiplus::Ok)
    {
        Gdiplus::Font* font = MakeFont(name, size);
        if (font != _null)
            return font;
    }
    LOGFONTW mapped = {};
    // A negative lfHeight asks GDI for a character height of size pixels, with no internal
    // leading.
    mapped.lfHeight = -size;
    mapped.lfPitchAndFamily = VARIABLE_PITCH | FF_SWISS;
    // A screen-compatible memory DC serves only the Font constructor and is deleted right after.
    HDC dc = CreateCompatibleDC(_null);
    Gdiplus::Font* font = new Gdiplus::Font(dc, &mapped);
    DeleteDC(dc);
    if (font != _null && (font->GetLastStatus() != Gdiplus::Ok || !font->IsAvailable()))
    {
        delete font;
        font = _null;
    }
    return font;
}

// "_GDI()": the class table called makes an object as its "new" does.
// Scripts reach the handler itself too (getmetatable(_GDI).__call), with any
// first argument: anything but a table with a "new" function is a bad call.
int CallClassTable(lua_State* L)
{
    // lua_rawget reads "new" without metamethods, so an inherited "new" does not count.
    luaL_checktype(L, 1, LUA_TTABLE);
    lua_pushliteral(L, "new");
    lua_rawget(L, 1);
    if (!lua_isfunction(L, -1))
        return luaL_argerror(L, 1, "class table expected");
    // "new" is called with no arguments, and its one result is the object returned.
    lua_call(L, 0, 1);
    return 1;
}

// Gives the class table a metatable of its own: the shared class metatable's
// fields, and a call handler (class tables are not callable otherwise).
void MakeClassCallable(lua_State* L, const char* name)
{
    lua_getglobal(L, name);
    // If the global is missing or has no metatable, the class is left as it is. lua_getmetatable
    // pushes nothing on failure, so one pop is enough.
    if (!lua_istable(L, -1) || !lua_getmetatable(L, -1))
    {
        lua_pop(L, 1);
        return;
    }
    // The stack now holds the class table at shared - 1, the shared metatable at shared, and the
    // new metatable at own.
    int shared = lua_gettop(L);
    lua_newtable(L);
    int own = lua_gettop(L);
    lua_pushnil(L);
    // lua_next leaves key and value. The key is copied and moved below the value, so lua_rawset
    // stores the pair and leaves the key for the next step.
    while (lua_next(L, shared) != 0)
    {
        lua_pushvalue(L, -2);
        lua_insert(L, -2);
        lua_rawset(L, own);
    }
    // A fresh empty "__index", as every class table's.
    lua_pushliteral(L, "__index");
    // This overwrites the "__index" copied from the shared metatable.
    lua_newtable(L);
    lua_rawset(L, own);
    lua_pushliteral(L, "__call");
    lua_pushcfunction(L, &CallClassTable);
    lua_rawset(L, own);
    // Setting the metatable pops own. The pop of two then removes the shared metatable and the
    // class table, leaving the stack as it was.
    lua_setmetatable(L, shared - 1);
    lua_pop(L, 2);
}

} // namespace

void Tavro3DRenderer_GDI::RegisterScriptClass(IScriptManager* manager)
{
    // Scripts make "_GDI" objects through the Construct thunk of this class.
    manager->BeginClass("_GDI", &ScriptThunk::Construct<Tavro3DRenderer_GDI>);
    manager->AddConstant("hLeft", IntConstant(_H_LEFT), 0, _true);
    manager->AddConstant("hCenter", IntConstant(_H_CENTER), 0, _true);
    manager->AddConstant("hRight", IntConstant(_H_RIGHT), 0, _true);
    manager->AddConstant("vTop", IntConstant(_V_TOP), 0, _true);
    manager->AddConstant("vCenter", IntConstant(_V_CENTER), 0, _true);
    manager->AddConstant("vBottom", IntConstant(_V_BOTTOM), 0, _true);

    // Properties without a setter can be read but not assigned from scripts. Only bgColor below
    // also has a setter.
    ScriptThunk::AddReadOnlyProperty<&Tavro3DRenderer_GDI::GetWidth>(manager, "w");
    ScriptThunk::AddReadOnlyProperty<&Tavro3DRenderer_GDI::GetHeight>(manager, "h");
    ScriptThunk::AddReadOnlyProperty<&Tavro3DRenderer_GDI::GetProgress>(manager, "progress");
    ScriptThunk::AddReadOnlyProperty<&Tavro3DRenderer_GDI::GetSpeed>(manager, "speed");
    ScriptThunk::AddReadOnlyProperty<&Tavro3DRenderer_GDI::GetFailure>(manager, "failure");
    ScriptThunk::AddReadOnlyProperty<&Tavro3DRenderer_GDI::GetResCount>(manager, "resCount");
    ScriptThunk::AddReadOnlyProperty<&Tavro3DRenderer_GDI::GetFinishCount>(manager, "finishCount");
    ScriptThunk::AddReadOnlyProperty<&Tavro3DRenderer_GDI::GetResSize>(manager, "resSize");
    ScriptThunk::AddReadOnlyProperty<&Tavro3DRenderer_GDI::GetFinishSize>(manager, "finishSize");
    ScriptThunk::AddProperty<&Tavro3DRenderer_GDI::GetBgColor, &Tavro3DRenderer_GDI::SetBgColor>(manager, "bgColor");

    ScriptThunk::AddMethod<&Tavro3DRenderer_GDI::DrawLine>(manager, "drawLine");
    ScriptThunk::AddMethod<&Tavro3DRenderer_GDI::DrawRect>(manager, "drawRect");
    ScriptThunk::AddMethod<&Tavro3DRenderer_GDI::FillRect>(manager, "fillRect");
    ScriptThunk::AddMethod<&Tavro3DRenderer_GDI::LoadFont>(manager, "loadFont");
    ScriptThunk::AddMethod<&Tavro3DRenderer_GDI::DrawTextIn>(manager, "drawText");
    ScriptThunk::AddMethod<&Tavro3DRenderer_GDI::GetTextHeight>(manager, "getTextHeight");
    ScriptThunk::AddMethod<&Tavro3DRenderer_GDI::GetTextWidth>(manager, "getTextWidth");
    ScriptThunk::AddMethod<&Tavro3DRenderer_GDI::LoadImageByName>(manager, "loadImage");
    ScriptThunk::AddMethod<&Tavro3DRenderer_GDI::DrawImage>(manager, "drawImage");
    ScriptThunk::AddMethod<&Tavro3DRenderer_GDI::GetImageHeight>(manager, "getImageHeight");
    ScriptThunk::AddMethod<&Tavro3DRenderer_GDI::GetImageWidth>(manager, "getImageWidth");
    ScriptThunk::AddMethod<&Tavro3DRenderer_GDI::OnRender>(manager, "onRender");
    manager->EndClass();
    // Without a native handle, the class table keeps the shared metatable and can't be called.
    if (manager->GetNativeHandle() != _null)
        MakeClassCallable(manager->GetNativeHandle(), "_GDI");
}

// -- properties

int Tavro3DRenderer_GDI::GetWidth()
{
    // Without a host, the width stays 0.
    RECT client = {0, 0, 0, 0};
    if (mHost != _null)
        GetClientRect(mHost->GetHostWindow(), &client);
    return client.right - client.left;
}

int Tavro3DRenderer_GDI::GetHeight()
{
    RECT client = {0, 0, 0, 0};
    if (mHost != _null)
        GetClientRect(mHost->GetHostWindow(), &client);
    return client.bottom - client.top;
}

float Tavro3DRenderer_GDI::GetProgress()
{
    return mHost != _null ? mHost->GetProgress() : 0.0f;
}

float Tavro3DRenderer_GDI::GetSpeed()
{
    return mHost != _null ? mHost->GetSpeed() : 0.0f;
}

StringPtr Tavro3DRenderer_GDI::GetFailure()
{
    return mHost != _null ? mHost->GetFailure() : StringPtr();
}

_dword Tavro3DRenderer_GDI::GetResCount()
{
    return mHost != _null ? (_dword) mHost->GetResourceCount() : 0;
}

_dword Tavro3DRenderer_GDI::GetFinishCount()
{
    return mHost != _null ? (_dword) mHost->GetFinishedCount() : 0;
}

_dword Tavro3DRenderer_GDI::GetResSize()
{
    return mHost != _null ? (_dword) mHost->GetTotalSize() : 0;
}

_dword Tavro3DRenderer_GDI::GetFinishSize()
{
    return mHost != _null ? (_dword) mHost->GetFinishedSize() : 0;
}

// -- lists

Gdiplus::Font* Tavro3DRenderer_GDI::FontAt(_dword index) const
{
    // Lists are 1-based for scripts: LoadFont returns the length after Add, so the first font is 1
    // and 0 means no font.
    return index >= 1 && index <= mFonts.GetLength() ? mFonts[index - 1] : _null;
}

Gdiplus::Image* Tavro3DRenderer_GDI::ImageAt(_dword index) const
{
    return index >= 1 && index <= mImages.GetLength() ? mImages[index - 1] : _null;
}

// -- drawing

void Tavro3DRenderer_GDI::DrawLine(int x1, int y1, int x2, int y2, _dword color)
{
    if (mGraphics == _null)
        return;
    // The colour is read as ARGB, so alpha is the top byte: 0xFF0000FF is opaque blue, and
    // 0x000000FF draws nothing.
    Gdiplus::Pen pen(Gdiplus::Color(color), 1.0f);
    mGraphics->DrawLine(&pen, x1, y1, x2, y2);
}

void Tavro3DRenderer_GDI::DrawRect(int left, int top, int right, int bottom, _dword color)
{
    if (mGraphics == _null)
        return;
    Gdiplus::Pen pen(Gdiplus::Color(color), 1.0f);
    // The rectangle's width and height come from the edges: left 10 and right 30 give a width of
    // 20.
    mGraphics->DrawRectangle(&pen, left, top, right - left, bottom - top);
}

void Tavro3DRenderer_GDI::FillRect(int left, int top, int right, int bottom, _dword color)
{
    if (mGraphics == _null)
        return;
    Gdiplus::SolidBrush brush{Gdiplus::Color(color)};
    mGraphics->FillRectangle(&brush, left, top, right - left, bottom - top);
}

int Tavro3DRenderer_GDI::LoadFont(StringPtr family, int size)
{
    // An unknown family falls back to the sans-serif font of the same size. Only when both fail is
    // 0 returned.
    Gdiplus::Font* font = MakeFont(family.Get(), size);
    if (font == _null)
        font = MakeSansSerifFont(size);
    if (font == _null)
        return 0;
    mFonts.Add(font);
    return (int) mFonts.GetLength();
}

void Tavro3DRenderer_GDI::DrawTextIn(_dword font, StringPtr text, int left, int top, int right, int bottom,
                                     _dword flags, _dword color)
{
    Gdiplus::Font* face = FontAt(font);
    if (mGraphics == _null || face == _null)
        return;
    Gdiplus::StringFormat format;
    format.SetAlignment(Horizontal(flags));
    format.SetLineAlignment(Vertical(flags));
    Gdiplus::SolidBrush brush{Gdiplus::Color(color)};
    Gdiplus::RectF area((Gdiplus::REAL) left, (Gdiplus::REAL) top, (Gdiplus::REAL) (right - left),
                        (Gdiplus::REAL) (bottom - top));
    // The text is laid out inside the rectangle and aligned by the flags. It is clipped to no more
    // than BoundedLength units.
    mGraphics->DrawString(text.Get(), BoundedLength(text), face, area, &format, &brush);
}

int Tavro3DRenderer_GDI::GetTextHeight(_dword font)
{
    Gdiplus::Font* face = FontAt(font);
    if (mGraphics == _null || face == _null)
        return 0;
    // GetHeight gives the line spacing in the units of the current Graphics.
    return (int) face->GetHeight(mGraphics);
}

int Tavro3DRenderer_GDI::GetTextWidth(_dword font, StringPtr text)
{
    Gdiplus::Font* face = FontAt(font);
    if (mGraphics == _null || face == _null)
        return 0;
    // The width is the bounding box of the glyph outlines, not the layout advance, so trailing
    // spaces add nothing to it.
    Gdiplus::FontFamily family;
    face->GetFamily(&family);
    Gdiplus::GraphicsPath path;
    Gdiplus::StringFormat format;
    path.AddString(text.Get(), BoundedLength(text), &family, face->GetStyle(), face->GetSize(),
                   Gdiplus::PointF(0.0f, 0.0f), &format);
    Gdiplus::RectF bounds;
    path.GetBounds(&bounds);
    return (int) bounds.Width;
}

int Tavro3DRenderer_GDI::BoundedLength(StringPtr text)
{
    _dword length = text.Length();
    // A text longer than _TEXT_UNITS_MAX is cut. If the last kept unit is a high surrogate, the
    // cut moves back one so no half pair is passed on.
    if (length <= _TEXT_UNITS_MAX)
        return (int) length;
    _dword cut = _TEXT_UNITS_MAX;
    if (IS_HIGH_SURROGATE(text.Get()[cut - 1]))
        cut--;
    // The cut is logged once per renderer, not once per call.
    if (!mTextCutLogged)
    {
        LogTrace(L"[GDI] A text of %u characters is cut to %u to draw or measure it", length, cut);
        mTextCutLogged = _true;
    }
    return (int) cut;
}

int Tavro3DRenderer_GDI::LoadImageByName(StringPtr name)
{
    MemBuffer data;
    // A null slot is reserved before decoding, so the returned index is fixed even when decoding
    // finishes later. A result of (_dword)-1 from Add means it failed.
    if (!LoadResourceOrFile(data, name) || data.GetSize() == 0 || mImages.Add(_null) == (_dword) -1)
        return 0;
    // The loader's screen has its images made on the decoder's worker, and
    // its frames wait for them (TakeImages). An image loaded inside the
    // render function is made at once, for the frame to use; a renderer
    // without owner is never rendered.
    _dword slot = mImages.GetLength() - 1;
    // Decoding is deferred only for a renderer with a host when called outside the render
    // function.
    bool later = mHost != _null && mGraphics == _null;
    if (later && mDecoder == _null)
        mDecoder = new (std::nothrow) ImageDecoder();
    // An image is decoded at once when it is not deferred, when no decoder could be made, or when
    // the decoder refuses it.
    if (!later || mDecoder == _null || !mDecoder->Add(data, slot))
        SetImage(slot, ImageDecoder::Decode(data));
    // The index is the slot plus one, matching ImageAt's 1-based lookup.
    return (int) mImages.GetLength();
}

void Tavro3DRenderer_GDI::DrawImage(_dword index, int x, int y, int width, int height)
{
    Gdiplus::Image* image = ImageAt(index);
    if (mGraphics == _null || image == _null)
        return;
    // A width or height the script leaves out is the image's own.
    int given = ScriptThunk::GetManager()->GetArgCount();
    int imageWidth = (int) image->GetWidth();
    int imageHeight = (int) image->GetHeight();
    if (given < 4)
        width = imageWidth;
    if (given < 5)
        height = imageHeight;
    if (width == 0 || height == 0)
        return;
    Gdiplus::ImageAttributes attributes;
    // Tiling with flips at the edges keeps GDI+ from blending a faded border into a scaled image.
    attributes.SetWrapMode(Gdiplus::WrapModeTileFlipXY);
    // The whole image, as the source rectangle, is scaled into the target rectangle.
    mGraphics->DrawImage(image, Gdiplus::Rect(x, y, width, height), 0, 0, imageWidth, imageHeight,
                         Gdiplus::UnitPixel, &attributes);
}

int Tavro3DRenderer_GDI::GetImageHeight(_dword index)
{
    Gdiplus::Image* image = ImageAt(index);
    // Outside the render function the size is 0 even for a loaded image.
    return mGraphics != _null && image != _null ? (int) image->GetHeight() : 0;
}

int Tavro3DRenderer_GDI::GetImageWidth(_dword index)
{
    Gdiplus::Image* image = ImageAt(index);
    return mGraphics != _null && image != _null ? (int) image->GetWidth() : 0;
}

void Tavro3DRenderer_GDI::OnRender()
{
    LuaScriptManager* manager = ScriptThunk::GetManager();
    // The previous render function's reference is freed before the new one is taken. Clearing
    // mRenderFailed lets the new function run even after the old one failed.
    manager->FreeRef(mRenderFunction);
    mRenderFunction = manager->RefArgFunction(0);
    mRenderFailed = _false;
}
