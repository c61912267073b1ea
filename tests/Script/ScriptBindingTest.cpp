// Native classes as script types: registration, members called through their
// thunks with exact, missing, extra and wrong-typed arguments, properties,
// texts, kept functions, and the lifetime of bound objects.
#include <windows.h>

#include <stdarg.h>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "Script/ScriptFixture.h"
#include "Script/ScriptThunk.h"
#include "Support/HeapUse.h"
#include "Support/LogCapture.h"

using namespace Tavro;

int CountedObject::sLive = 0;

namespace
{

// Each member with a visible effect appends one line here, in call order. SetUp clears it before
// every test, and several tests clear it again between steps, so each expected vector lists only
// the calls of the step being checked.
std::vector<std::wstring> sCalls;

// Formats into a fixed buffer of 512 wide characters and appends the result to sCalls. Every
// record checked in this file is far shorter than that.
void Record(const wchar_t* format, ...)
{
    wchar_t text[512];
    va_list args;
    va_start(args, format);
    vswprintf(text, 512, format, args);
    va_end(args);
    sCalls.push_back(text);
}

// Members and free functions use this to reach the running manager, whose argument readers, error
// raisers and function store they call.
IScriptManager* Manager()
{
    return ScriptThunk::GetManager();
}

// The test class: one member per kind of signature.
class Widget : public ScriptObject
{
public:
    // sLive counts Widgets constructed and not yet destroyed. sPeak keeps the highest sLive
    // reached since SetUp, which ReleasedObjectsAreDeletedDuringARun uses to show that deletions
    // happen during a long loop. sDeleted counts destructor runs.
    static int sLive;
    static int sPeak;
    static int sDeleted;
    // sLastChild lets tests reach Widgets made inside MakeChild or Recycle. sAlive holds the
    // addresses of constructed, not yet destroyed Widgets, so StateOf can tell whether a pointer
    // still names one.
    static Widget* sLastChild;
    static std::set<const Widget*> sAlive;

    // With bind false the base gets a null class name, so the object starts unbound;
    // InstanceTablesTakeScriptFields binds it later with RegisterObject. mWidth starts at 7, which
    // Add subtracts back out.
    explicit Widget(bool bind = true) : ScriptObject(bind ? "_Widget" : nullptr), mWidth(7), mOnClick(0)
    {
        sLive++;
        if (sLive > sPeak)
            sPeak = sLive;
        sAlive.insert(this);
    }
    ~Widget() override
    {
        sLive--;
        sDeleted++;
        sAlive.erase(this);
    }

    // Gives "null" for a null pointer, otherwise looks the address up in sAlive. It gives "live"
    // while the Widget exists and "deleted" once its destructor has erased it.
    static const wchar_t* StateOf(const ScriptObject* object)
    {
        if (object == nullptr)
            return L"null";
        return sAlive.count(static_cast<const Widget*>(object)) != 0 ? L"live" : L"deleted";
    }

    // The default width cancels out, so add(1, 2) gives 3. After width is set to 3, add(1, 1)
    // gives 1 + 1 + 3 - 7 = -2.
    int Add(int a, int b) { return a + b + mWidth - 7; }
    void SetSize(int w, int h) { Record(L"setSize %d %d", w, h); }
    bool Flags(bool a, _word b, _dword c)
    {
        // b is cast to unsigned to match %u. The record shows the values exactly as the thunk
        // converted them. The negated result makes the bool return visible: flags(false) yields
        // true.
        Record(L"flags %d %u %u", a, (unsigned) b, c);
        return !a;
    }
    double Half(double v) { return v / 2; }
    float GetProgress() const { return 0.25f; }
    // All bits are set, so w.tick must read 4294967295, showing that a _dword result is not turned
    // negative.
    _dword GetTick() const { return 0xFFFFFFFFu; }
    int GetWidth() const { return mWidth; }
    void SetWidth(int width)
    {
        Record(L"setWidth %d", width);
        mWidth = width;
    }
    // The getter gives a StringPtr built on mName, while Describe and Join return String values;
    // TextsBorrowedOwnedAndCopied exercises both kinds.
    StringPtr GetName() { return StringPtr(mName); }
    void SetName(StringPtr name) { mName.Assign(name); }
    String Describe() { return String(L"widget ").ConcatString(mName); }
    // Mixes text parameter kinds: a and c are StringPtr, b is a String value. Missing arguments
    // arrive empty, so join() gives "--".
    String Join(StringPtr a, String b, StringPtr c)
    {
        String joined(a);
        joined.AppendText(L"-");
        joined.AppendString(b);
        joined.AppendText(L"-");
        joined.AppendPtr(c);
        return joined;
    }
    String ToText() { return String(L"Widget:").ConcatString(mName); }
    // Runs script text between its two texts, which must come back intact.
    String Nest(StringPtr before, StringPtr script, StringPtr after)
    {
        // The nested run's value is discarded. Any texts the nested run converts must not reuse
        // the buffers still holding before and after, which are read only after it returns.
        Manager()->RunText(script, StringPtr(L"nested"), _RESULT_DISCARD);
        String both(before);
        both.AppendText(L"|");
        both.AppendPtr(after);
        return both;
    }
    Widget* MakeChild()
    {
        // Made bound (bind defaults to true) and returned to the script as an object.
        // ScriptOwnedObjectsAreDeletedOnceWhenDropped shows that a dropped child is deleted on
        // collection.
        sLastChild = new Widget();
        return sLastChild;
    }
    // Returns whatever pointer the thunk produced for the argument: a non-object such as 5 arrives
    // as null and comes back as nil.
    ScriptObject* Echo(ScriptObject* other) { return other; }
    void Twelve(_dword index, int x, int y, int w, int h, StringPtr image, _dword a, _dword b, _dword c,
                StringPtr text, StringPtr font, _dword color)
    {
        // A call giving only index passes zeros for numbers and empty texts, which is why the
        // expected record has runs of spaces.
        Record(L"twelve %u %d %d %d %d %ls %u %u %u %ls %ls %u", index, x, y, w, h, image.Get(), a, b, c,
               text.Get(), font.Get(), color);
    }
    void Fail(StringPtr text)
    {
        // Records before raising, so tests can see that the body ran before the call failed.
        Record(L"fail");
        Manager()->RaiseError(text);
    }
    String FailWithText()
    {
        // The call fails only after the member returns, so this String is still built and handed
        // back. OwnedTextResultIsReleasedOnceAlsoWhenTheCallFails checks through heap use that it
        // is released once.
        Manager()->RaiseError(StringPtr(L"failed with text"));
        return String(L"a text that must not leak");
    }
    // Reads its function argument itself, as the button's onClick does.
    void SetOnClick()
    {
        // The previous stored function is cleared before a new one is stored. Assigning something
        // other than a function leaves the key at 0, which KeptFunctionsAreCalledBack checks after
        // onClick = 5.
        if (mOnClick != 0)
            Manager()->ClearObjectFunction(this, mOnClick);
        mOnClick = Manager()->StoreArgFunction(this, 16, 0);
    }
    // Exposes the stored key as a number: 0 when nothing is stored, 16 after a function was
    // assigned in these tests.
    _dword GetOnClick() { return (_dword) mOnClick; }
    // Deletes its own object while the call runs.
    void Close() { delete this; }
    // Deletes its own object and makes another, often at the same address.
    void Recycle(StringPtr text)
    {
        delete this;
        sLastChild = new Widget();
        // Compares the new address with the deleted one only to record which case happened; in
        // both cases the script must get nil.
        Record(L"recycled %ls %ls", text.Get(), sLastChild == static_cast<void*>(this) ? L"same" : L"other");
    }
    // Record whether their objects still exist when they run.
    void Label(StringPtr text) { Record(L"label %ls on %ls", text.Get(), StateOf(this)); }
    // other is checked through StateOf, so a pointer the thunk turned to null records "null".
    void Pair(StringPtr text, ScriptObject* other) { Record(L"pair %ls %ls", text.Get(), StateOf(other)); }
    int Live() { return sLive; }
    int Throw(int kind)
    {
        // Kind 0 throws a standard exception and any other kind throws an int. Both must reach the
        // script as the same internal error text.
        if (kind == 0)
            throw std::runtime_error("thrown by a library");
        throw 42;
    }
    // An engine error raised inside the member itself.
    void Broken()
    {
        lua_State* state = Manager()->GetState();
        lua_pushliteral(state, "broken inside");
        // lua_error does not return. The message pushed just before it must reach pcall unchanged.
        lua_error(state);
    }
    void Click()
    {
        Variable result;
        // Calls the stored function through the manager. With no function stored, or when the
        // function fails, result holds an empty string, so the record reads "clicked " with a
        // trailing space.
        Manager()->CallFunction(this, mOnClick, &result);
        Record(L"clicked %ls", result.GetString().Get());
    }

    // mWidth feeds Add and the width property. mName feeds name, Describe and ToText. mOnClick is
    // the stored function's key, 0 while none is stored.
    int mWidth;
    String mName;
    ScriptFunctionKey mOnClick;
};
// SetUp resets every one of these before a test, so counts start with the global w as the only
// Widget.
int Widget::sLive = 0;
int Widget::sPeak = 0;
int Widget::sDeleted = 0;
Widget* Widget::sLastChild = nullptr;
std::set<const Widget*> Widget::sAlive;

// A class with a member of the same signature as Widget::Add.
class Other : public ScriptObject
{
public:
    // mFactor 3 makes this Add distinguishable from Widget's: o:add(1, 2) gives (1 + 2) * 3 = 9,
    // not 3.
    Other() : ScriptObject("_Other"), mFactor(3) {}
    int Add(int a, int b)
    {
        // This record lets CallsWithoutAnObjectOfTheMembersClassDoNothing prove that calls passing
        // a Widget as self never reached this member.
        Record(L"other.add");
        return (a + b) * mFactor;
    }
    int mFactor;
};

// A class with catch-all accessors.
class Bag : public ScriptObject
{
public:
    Bag() : ScriptObject("_Bag") {}
    // Registered under an empty property name, so any key reaches Get and Set. Non-string keys
    // such as 7 or true arrive as their text.
    String Get(StringPtr key) { return String(L"got ").ConcatString(String(key)); }
    void Set(StringPtr key, StringPtr value) { Record(L"set %ls=%ls", key.Get(), value.Get()); }
};

void FreeFunction()
{
    // Reads arguments through the manager instead of C++ parameters. GetArgString counts from 0,
    // so _Widget.count(1, 'two') records "free 2 two" and freeFunction('a', 'b', 'c') records
    // "free 3 b".
    Record(L"free %d %ls", Manager()->GetArgCount(), Manager()->GetArgString(1).Get());
}

// A setter entry that takes nothing: its nil result lets the value be stored.
int DeclineSetter(lua_State*)
{
    Manager()->BeginCall(nullptr, 0, 0, 0);
    Record(L"declined");
    Manager()->GetSelf(0, false);
    Manager()->ReturnVoid();
    // Returning 0 hands the engine no results from this setter.
    return 0;
}

int FailingConstructor(lua_State* L)
{
    // luaL_error raises and does not return normally. GlobalObjectsAreMadeInAProtectedCall expects
    // this message in LastError and no global created.
    return luaL_error(L, "cannot construct");
}

Variable IntConstant(int value)
{
    // Only mInt32 is filled; the name "c" and _TYPE_INT32 describe the value.
    Variable constant(StringPtr(L"c"), _TYPE_INT32);
    constant.mValue.mInt32 = value;
    return constant;
}

// Key of a kept reference to Widget::Add. RegisterClasses fills it, and a test stores it as a
// script global.
int sAddReference = 0;

void RegisterClasses(IScriptManager* m)
{
    // Every member call below goes to the class opened by the last BeginClass, until its EndClass.
    m->BeginClass("_Widget", &ScriptThunk::Construct<Widget>);
    // The last flag decides where a constant lands. staticOnly, added only with true, is readable
    // on _Widget but not on w, so typeid is added both ways to be readable from both.
    m->AddConstant("typeid", IntConstant(30), 0, true);
    m->AddConstant("typeid", IntConstant(30), 0, false);
    m->AddConstant("staticOnly", IntConstant(1), 0, true);
    ScriptThunk::AddMethod<&Widget::Add>(m, "add");
    ScriptThunk::AddMethod<&Widget::SetSize>(m, "setSize");
    ScriptThunk::AddMethod<&Widget::Flags>(m, "flags");
    ScriptThunk::AddMethod<&Widget::Half>(m, "half");
    ScriptThunk::AddMethod<&Widget::Describe>(m, "describe");
    ScriptThunk::AddMethod<&Widget::Join>(m, "join");
    ScriptThunk::AddMethod<&Widget::ToText>(m, "tostring");
    ScriptThunk::AddMethod<&Widget::Nest>(m, "nest");
    ScriptThunk::AddMethod<&Widget::MakeChild>(m, "makeChild");
    ScriptThunk::AddMethod<&Widget::Echo>(m, "echo");
    ScriptThunk::AddMethod<&Widget::Twelve>(m, "twelve");
    ScriptThunk::AddMethod<&Widget::Fail>(m, "fail");
    ScriptThunk::AddMethod<&Widget::FailWithText>(m, "failWithText");
    ScriptThunk::AddMethod<&Widget::Click>(m, "click");
    ScriptThunk::AddMethod<&Widget::Close>(m, "close");
    ScriptThunk::AddMethod<&Widget::Recycle>(m, "recycle");
    ScriptThunk::AddMethod<&Widget::Label>(m, "label");
    ScriptThunk::AddMethod<&Widget::Pair>(m, "pair");
    ScriptThunk::AddMethod<&Widget::Live>(m, "live");
    ScriptThunk::AddMethod<&Widget::Throw>(m, "throw");
    ScriptThunk::AddMethod<&Widget::Broken>(m, "broken");
    ScriptThunk::AddReadOnlyProperty<&Widget::GetProgress>(m, "progress");
    ScriptThunk::AddReadOnlyProperty<&Widget::GetTick>(m, "tick");
    ScriptThunk::AddProperty<&Widget::GetWidth, &Widget::SetWidth>(m, "width");
    ScriptThunk::AddProperty<&Widget::GetName, &Widget::SetName>(m, "name");
    ScriptThunk::AddProperty<&Widget::GetOnClick, &Widget::SetOnClick>(m, "onClick");
    // DeclineSetter is given as the setter with no getter; &sCalls is passed along with it.
    m->AddProperty("declined", nullptr, nullptr, &sCalls, DeclineSetter);
    // A null function with Add's entry: calling it fails with "Internal Error : function empty".
    m->AddMethod("empty", nullptr, ScriptThunk::EntryOf<&Widget::Add>(), false);
    // With the true flag, count is reached through the class as _Widget.count.
    ScriptThunk::AddFunction(m, "count", &FreeFunction, true);
    // Taken while _Widget is open; the kept reference still refuses objects of other classes.
    sAddReference = ScriptThunk::CreateFunctionRef<&Widget::Add>(m);
    m->EndClass();

    m->BeginClass("_Other", &ScriptThunk::Construct<Other>);
    ScriptThunk::AddMethod<&Other::Add>(m, "add");
    m->EndClass();

    m->BeginClass("_Bag", &ScriptThunk::Construct<Bag>);
    // The empty name registers catch-all accessors for any key.
    ScriptThunk::AddProperty<&Bag::Get, &Bag::Set>(m, "");
    m->EndClass();

    // No members; every construction raises.
    m->BeginClass("_Broken", FailingConstructor);
    m->EndClass();

    ScriptThunk::AddFunction(m, "freeFunction", &FreeFunction);
    // A null function is accepted, and calling it gives zero results.
    ScriptThunk::AddFunction(m, "nullFunction", nullptr);
}

} // namespace

class Binding : public ScriptTest
{
protected:
    void SetUp() override
    {
        ScriptTest::SetUp();
        // Counters and records are reset after the base SetUp and before registration. The global
        // w made afterwards is therefore the only live Widget when a test starts (sLive 1).
        sCalls.clear();
        Widget::sLive = 0;
        Widget::sPeak = 0;
        Widget::sDeleted = 0;
        Widget::sAlive.clear();
        Widget::sLastChild = nullptr;
        RegisterClasses(mManager);
        mManager->CreateGlobalObject("w", "_Widget");
    }
    void TearDown() override
    {
        ScriptTest::TearDown();
    }

    // The text form of a script expression.
    std::wstring Text(const std::wstring& expression) { return EvalText(expression); }

    // Several tests collect twice before counting deletions.
    void Collect() { mManager->CollectGarbage(); }

    // Hands a native object to the script as the global name.
    void SetGlobalObject(const char* name, ScriptObject* object)
    {
        Variable value(StringPtr(L"o"), _TYPE_OBJECT);
        value.mValue.mObject = object;
        // A null scope stores the object as a global, which the tests then reach by name.
        mManager->SetValue(nullptr, name, value);
    }
};

TEST_F(Binding, ArgumentsExactMissingExtraAndWrongTyped)
{
    // setSize cases: missing arguments become 0 and extra ones are ignored. '12' converts while a
    // table, 'x' or nil gives 0. 2.5 and 3.5 arrive as 2 and 4, -2.5 as -2, and 1e10 wraps to
    // 10000000000 - 2 * 4294967296 = 1410065408.
    struct Case
    {
        const wchar_t* script;
        const wchar_t* call;
    } cases[] = {
        {L"w:setSize(800, 600)", L"setSize 800 600"},
        {L"w:setSize(800)", L"setSize 800 0"},
        {L"w:setSize()", L"setSize 0 0"},
        {L"w:setSize(800, 600, 1)", L"setSize 800 600"},
        {L"w:setSize('12', {})", L"setSize 12 0"},
        {L"w:setSize(2.5, 3.5)", L"setSize 2 4"},
        {L"w:setSize(-2.5, 1e10)", L"setSize -2 1410065408"},
        {L"w:setSize('x', nil)", L"setSize 0 0"},
        {L"w:flags(nil, 65537, -1)", L"flags 0 1 4294967295"},
        {L"w:flags(0, '7', 3.9)", L"flags 1 7 3"},
        {L"w:flags(false, -1, 4294967296)", L"flags 0 65535 0"},
    };
    // flags cases: nil and false give 0, while 0 is true in the script. 65537 reaches the _word as
    // 65537 - 65536 = 1 and -1 as 65535. The _dword gets 4294967295 from -1, 0 from 4294967296, 7
    // from '7' and 3 from 3.9.
    for (const Case& c : cases)
    {
        sCalls.clear();
        ASSERT_TRUE(Run(c.script)) << c.script << L": " << LastError();
        ASSERT_EQ(sCalls.size(), 1u) << c.script;
        EXPECT_EQ(sCalls[0], c.call) << c.script;
    }
}

TEST_F(Binding, TwelveArgumentsArriveInTheirOrder)
{
    // 4.5 arrives in the int w as 4, and the non-ASCII text comes back as the same wide
    // characters.
    ASSERT_TRUE(Run(L"w:twelve(1, -2, 3, 4.5, 5, 'bar.png', 7, 8, 9, '文字', 'font', 16777215)"));
    ASSERT_EQ(sCalls.size(), 1u);
    EXPECT_EQ(sCalls[0], L"twelve 1 -2 3 4 5 bar.png 7 8 9 文字 font 16777215");
    sCalls.clear();
    ASSERT_TRUE(Run(L"w:twelve(1)"));
    EXPECT_EQ(sCalls[0], L"twelve 1 0 0 0 0  0 0 0   0");
}

TEST_F(Binding, ResultsAreOneValueOfTheirKind)
{
    struct Case
    {
        const wchar_t* expression;
        const wchar_t* text;
    } cases[] = {
        {L"select('#', w:add(1, 2))", L"1"},
        {L"w:add(1, 2)", L"3"},
        {L"w:half(3)", L"1.5"},
        {L"w:flags(false)", L"true"},
        {L"select('#', w:flags(false))", L"1"},
        {L"w.progress", L"0.25"},
        {L"w.tick", L"4294967295"},
        {L"w:setSize(1, 2) == w", L"true"},
        {L"select('#', w:setSize(1, 2))", L"1"},
        {L"w:echo(w) == w", L"true"},
        {L"w:echo(5)", L"nil"},
        {L"type(w:makeChild())", L"table"},
    };
    // select('#') checks that each member gives exactly one value. A void member gives back its
    // own object (setSize == w), and a made child reaches the script as a table.
    for (const auto& c : cases)
        EXPECT_EQ(Text(c.expression), c.text) << c.expression;
}

TEST_F(Binding, CallsWithoutAnObjectOfTheMembersClassDoNothing)
{
    ASSERT_TRUE(Run(L"o = _Other.new() plain = {}"));
    struct Case
    {
        const wchar_t* expression;
    } cases[] = {
        {L"select('#', w.setSize(1, 2))"},
        {L"select('#', w.setSize(plain, 1, 2))"},
        {L"select('#', w.add(o, 1, 2))"},
        {L"select('#', o.add(w, 1, 2))"},
        {L"select('#', (function() local f = w.setSize return f(o, 1, 2) end)())"},
    };
    // Dot calls with no self, a plain table as self, or an object of the other class as self all
    // give zero results instead of running the member.
    for (const Case& c : cases)
        EXPECT_EQ(Text(c.expression), L"0") << c.expression;
    // A member moved to another class still belongs to its own, also when
    // native code keeps it.
    Variable kept(StringPtr(L"f"), _TYPE_FUNCTION);
    kept.mValue.mRaw = 0;
    // The kept key is stored as a function global; called with w it runs Add, giving 3.
    kept.mValue.mFunction = sAddReference;
    mManager->SetValue(nullptr, "keptAdd", kept);
    EXPECT_EQ(Text(L"keptAdd(w, 1, 2)"), L"3");
    EXPECT_EQ(Text(L"select('#', keptAdd(o, 1, 2))"), L"0");
    // Copying w.add into _Other does not make it _Other's: o:borrowed still gives nothing.
    ASSERT_TRUE(Run(L"_Other.borrowed = w.add"));
    EXPECT_EQ(Text(L"select('#', o:borrowed(1, 2))"), L"0");
    // No setSize and no "other.add" record, so no call above reached either member body.
    EXPECT_TRUE(sCalls.empty());
    EXPECT_EQ(Text(L"o:add(1, 2)"), L"9");
}

TEST_F(Binding, TextsBorrowedOwnedAndCopied)
{
    ASSERT_TRUE(Run(L"w.name = 'héllo 中文'"));
    // Non-ASCII text survives the trip through set, get and Describe.
    EXPECT_EQ(Text(L"w.name"), L"héllo 中文");
    EXPECT_EQ(Text(L"w:describe()"), L"widget héllo 中文");
    EXPECT_EQ(Text(L"w:join('a', 'b', 3)"), L"a-b-3");
    EXPECT_EQ(Text(L"w:join()"), L"--");
    // Longer than a scratch buffer and than the return buffer.
    ASSERT_TRUE(Run(L"w.name = string.rep('x', 1500) .. string.rep('é', 500)"));
    // é takes two UTF-8 bytes, so the name is 1500 + 2 * 500 = 2500 bytes. Joining three of them
    // gives 3 * 2500 + 2 dashes = 7502.
    EXPECT_EQ(Text(L"#w.name"), L"2500");
    EXPECT_EQ(Text(L"#w:join(w.name, w.name, w.name)"), L"7502");
    EXPECT_EQ(mManager->GetScratchDepth(), 0u);
}

TEST_F(Binding, NestedCallsKeepTheirOwnTexts)
{
    // The inner script joins 'x', 3000 'y's and 'z' (1 + 1 + 3000 + 1 + 1 = 3004 bytes) and nests
    // one level further. The outer texts must still read "outer one|outer two".
    EXPECT_EQ(Text(L"w:nest('outer one', \"inner = w:join('x', string.rep('y', 3000), 'z') w:nest('a', '', 'b')\", "
                   L"'outer two')"),
              L"outer one|outer two");
    EXPECT_EQ(Text(L"#inner"), L"3004");
    EXPECT_EQ(mManager->GetScratchDepth(), 0u);
    // Scratch and frame depth back at 0 show that every nested level released what it took.
    EXPECT_EQ(mManager->GetFrameDepth(), 0u);
}

TEST_F(Binding, OwnedTextResultIsReleasedOnceAlsoWhenTheCallFails)
{
    // Each of the 200 iterations fails the call and then checks that the discarded text never
    // reached the name.
    const wchar_t* script = L"for i = 1, 200 do\n"
                            L"  local ok, message = pcall(w.failWithText, w)\n"
                            L"  assert(not ok and message == 'failed with text', message)\n"
                            L"  assert(w:describe() == 'widget ')\n"
                            L"end";
    ASSERT_TRUE(Run(script)) << LastError();
    Collect();
    // The first run and its collection warm up, so only the second run is measured. A leak on each
    // failed call would grow with the 200 iterations, far past the allowance of 20 blocks.
    size_t before = HeapUse::ProcessHeapBlocks();
    ASSERT_TRUE(Run(script)) << LastError();
    Collect();
    EXPECT_LT(HeapUse::ProcessHeapBlocks(), before + 20);
}

TEST_F(Binding, PropertiesReachTheirAccessors)
{
    ASSERT_TRUE(Run(L"w.width = 1024"));
    ASSERT_EQ(sCalls.size(), 1u);
    // The setter runs exactly once.
    EXPECT_EQ(sCalls[0], L"setWidth 1024");
    // The value goes to the setter and is not stored raw. Reads go through the getter, which gives
    // one value.
    EXPECT_EQ(Text(L"rawget(w, 'width')"), L"nil");
    EXPECT_EQ(Text(L"select('#', (function() return w.width end)())"), L"1");
    EXPECT_EQ(Text(L"w.width"), L"1024");
    // A read-only property: the value is stored raw and hides the getter.
    ASSERT_TRUE(Run(L"w.tick = 5"));
    // Once stored raw, the 5 is what later reads see instead of the getter's 4294967295.
    EXPECT_EQ(Text(L"rawget(w, 'tick')"), L"5");
    EXPECT_EQ(Text(L"w.tick"), L"5");
    // No property: a plain field.
    EXPECT_EQ(Text(L"w.nothing"), L"nil");
    ASSERT_TRUE(Run(L"w.nothing = 3"));
    EXPECT_EQ(Text(L"rawget(w, 'nothing')"), L"3");
    // A setter that gives nil lets the value be stored.
    sCalls.clear();
    ASSERT_TRUE(Run(L"w.declined = 'kept'"));
    EXPECT_EQ(sCalls, std::vector<std::wstring>{L"declined"});
    EXPECT_EQ(Text(L"rawget(w, 'declined')"), L"kept");
}

TEST_F(Binding, CatchAllAccessorsTakeTheKey)
{
    ASSERT_TRUE(Run(L"b = _Bag.new()"));
    EXPECT_EQ(Text(L"b.anything"), L"got anything");
    // Number and bool keys reach the getter as text.
    EXPECT_EQ(Text(L"b[7]"), L"got 7");
    EXPECT_EQ(Text(L"b[true]"), L"got true");
    ASSERT_TRUE(Run(L"b.colour = 'red'"));
    EXPECT_EQ(sCalls, std::vector<std::wstring>{L"set colour=red"});
    // The catch-all setter takes the value, so nothing is stored raw.
    EXPECT_EQ(Text(L"rawget(b, 'colour')"), L"nil");
}

TEST_F(Binding, InstanceTablesTakeScriptFields)
{
    // Made unbound, then bound by RegisterObject, which gives back the same pointer.
    Widget* widget = new Widget(false);
    ASSERT_EQ(mManager->RegisterObject("_Widget", widget, true), widget);
    SetGlobalObject("v", widget);
    ASSERT_TRUE(Run(L"v.extra = 12 v.width = 3"));
    // extra is readable through v although rawget on v finds nothing. width still reaches the
    // setter, so add(1, 1) gives 1 + 1 + 3 - 7 = -2.
    EXPECT_EQ(Text(L"rawget(v, 'extra')"), L"nil");
    EXPECT_EQ(Text(L"v.extra"), L"12");
    EXPECT_EQ(widget->mWidth, 3);
    EXPECT_EQ(Text(L"v:add(1, 1)"), L"-2");
}

TEST_F(Binding, TextOfObjects)
{
    ASSERT_TRUE(Run(L"w.name = 'main' o = _Other.new()"));
    // Widget registers ToText as "tostring", so w prints through it.
    EXPECT_EQ(Text(L"w"), L"Widget:main");
    std::wstring other = Text(L"o");
    // Other has no text member and prints as "table: 0x" plus 16 hex digits, 25 characters. Two of
    // its objects print differently.
    EXPECT_EQ(other.substr(0, 9), L"table: 0x");
    EXPECT_EQ(other.size(), 9u + 16u);
    EXPECT_EQ(Text(L"tostring(o) == tostring(_Other.new())"), L"false");
}

TEST_F(Binding, ConstantsMethodsAndFieldsOfClasses)
{
    EXPECT_EQ(Text(L"_Widget.typeid"), L"30");
    EXPECT_EQ(Text(L"w.typeid"), L"30");
    EXPECT_EQ(Text(L"_Widget.staticOnly"), L"1");
    // staticOnly was added only with the true flag, so objects do not see it.
    EXPECT_EQ(Text(L"w.staticOnly"), L"nil");
    EXPECT_EQ(Text(L"getmetatable(w) == _Widget"), L"true");
    // Added by a script to the class: seen by objects that already exist.
    ASSERT_TRUE(Run(L"_Widget.twice = function(self, n) return self:add(n, n) end"));
    EXPECT_EQ(Text(L"w:twice(4)"), L"8");
    EXPECT_EQ(Text(L"type(_Widget.twice)"), L"function");
    // A function added by script is reached through the class yet is not a raw field of _Widget.
    EXPECT_EQ(Text(L"rawget(_Widget, 'twice')"), L"nil");
    // Static and free functions read their own arguments.
    ASSERT_TRUE(Run(L"_Widget.count(1, 'two') freeFunction('a', 'b', 'c')"));
    EXPECT_EQ(sCalls, (std::vector<std::wstring>{L"free 2 two", L"free 3 b"}));
    // A free function gives zero results.
    EXPECT_EQ(Text(L"select('#', freeFunction())"), L"0");
}

TEST_F(Binding, EmptyClosures)
{
    // The empty closure fails with an internal error, and normal members keep working afterwards.
    EXPECT_EQ(Text(L"select(2, pcall(w.empty, w, 1, 2))"), L"Internal Error : function empty");
    EXPECT_EQ(Text(L"select('#', nullFunction())"), L"0");
    EXPECT_EQ(Text(L"w:add(1, 2)"), L"3");
}

TEST_F(Binding, RaisedErrorFailsTheCallAfterTheMember)
{
    // The raised text becomes pcall's message, and the single "fail" record shows the body ran
    // first.
    EXPECT_EQ(Text(L"select(2, pcall(w.fail, w, 'bad thing'))"), L"bad thing");
    EXPECT_EQ(sCalls, std::vector<std::wstring>{L"fail"});
    EXPECT_EQ(Text(L"w:add(1, 2)"), L"3");
    // Uncaught, the same error fails the run, and the frame depth returns to 0.
    EXPECT_FALSE(Run(L"w:fail('uncaught')"));
    EXPECT_NE(LastError().find(L"uncaught"), std::wstring::npos);
    EXPECT_EQ(mManager->GetFrameDepth(), 0u);
}

// Finalisers that run while the manager is destroyed (its states closing)
// reach no member and make no object: what the members would touch is gone
// by then. The same calls work while the manager is open.
TEST_F(Binding, MembersCalledWhileTheManagerClosesDoNothing)
{
    ASSERT_TRUE(Run(L"function late() w:setSize(3, 4) w.width = 9 "
                    L"local made = _Widget.new() if made then made:setSize(5, 6) end end "
                    L"keep = newproxy(true) getmetatable(keep).__gc = late"));
    // Running late directly proves that the method, the property and the constructor all work
    // while the manager is open.
    ASSERT_TRUE(Run(L"late()"));
    EXPECT_EQ((std::vector<std::wstring>{L"setSize 3 4", L"setWidth 9", L"setSize 5 6"}), sCalls);
    sCalls.clear();
    Collect();
    // Widgets made so far. An unchanged total after deletion shows that no _Widget.new ran while
    // the states closed.
    int made = Widget::sLive + Widget::sDeleted;
    // Deleting the manager closes its states, which runs keep's finaliser and thus late again.
    delete mManager;
    mManager = nullptr;
    EXPECT_TRUE(sCalls.empty()) << sCalls.front();
    EXPECT_EQ(made, Widget::sLive + Widget::sDeleted);
}

TEST_F(Binding, ScriptOwnedObjectsAreDeletedOnceWhenDropped)
{
    // The child is dropped inside the run while n stays held by its global, so the first
    // collection deletes only the child.
    ASSERT_TRUE(Run(L"local c = w:makeChild() c.name = 'child' c = nil  n = _Widget.new()"));
    Collect();
    EXPECT_EQ(Widget::sDeleted, 1);
    ASSERT_TRUE(Run(L"n = nil"));
    Collect();
    Collect();
    EXPECT_EQ(Widget::sDeleted, 2);
    EXPECT_EQ(Widget::sLive, 1);  // w, held by its global
}

TEST_F(Binding, CountedAndHeldObjectsSurviveCollection)
{
    ASSERT_TRUE(Run(L"child = w:makeChild()"));
    Widget* child = Widget::sLastChild;
    // The count keeps the child alive after the script drops its last reference.
    mManager->AddObjectRef(child);
    ASSERT_TRUE(Run(L"child = nil"));
    Collect();
    Collect();
    EXPECT_EQ(Widget::sDeleted, 0);
    SetGlobalObject("again", child);
    // The same object can be handed back to the script and called: 2 + 3 = 5.
    EXPECT_EQ(Text(L"again:add(2, 3)"), L"5");
    ASSERT_TRUE(Run(L"again = nil"));
    mManager->ReleaseObjectRef(child);
    mManager->ReleaseObjectRef(child);  // never below 0
    Collect();
    EXPECT_EQ(Widget::sDeleted, 1);

    // Native objects are held by the host until handed over.
    Widget* held = new Widget();
    // A host-held object survives collection before and after the script drops it, until
    // UnholdObject.
    Collect();
    EXPECT_EQ(Widget::sDeleted, 1);
    EXPECT_EQ(mManager->HoldObject(held), held);
    SetGlobalObject("held", held);
    ASSERT_TRUE(Run(L"held = nil"));
    Collect();
    EXPECT_EQ(Widget::sDeleted, 1);
    mManager->UnholdObject(held);
    Collect();
    EXPECT_EQ(Widget::sDeleted, 2);
}

// A void member normally gives its object back; one whose object is gone by
// the time it returns gives nil, not the inert proxy.
TEST_F(Binding, VoidMemberThatDeletesItsObjectGivesNil)
{
    ASSERT_TRUE(Run(L"x = _Widget.new() same = x:setSize(1, 2) == x\n"
                    L"n, r = (function(...) return select('#', ...), ... end)(x:close())"))
        << LastError();
    EXPECT_EQ(Text(L"same"), L"true");
    EXPECT_EQ(Text(L"n"), L"1");
    EXPECT_EQ(Text(L"r"), L"nil");
    EXPECT_EQ(Widget::sDeleted, 1);
    // A second close on the deleted object gives zero results and runs no destructor.
    EXPECT_EQ(Text(L"select('#', x:close())"), L"0");
    EXPECT_EQ(Widget::sDeleted, 1);
    EXPECT_EQ(mManager->GetFrameDepth(), 0u);
    // Not the object that took the deleted one's address either, with or
    // without texts of the call to release.
    for (const wchar_t* script : {L"y = _Widget.new() r = y:recycle()", L"y = _Widget.new() r = y:recycle('x')"})
    {
        ASSERT_TRUE(Run(script)) << LastError();
        EXPECT_EQ(Text(L"r"), L"nil") << script << L": " << sCalls.back();
        // The replacement made inside recycle is never handed to the script, so the test deletes
        // it to keep the counts right.
        delete Widget::sLastChild;
    }
}

TEST_F(Binding, NativeDeleteLeavesAnInertProxy)
{
    Widget* widget = new Widget();
    SetGlobalObject("gone", widget);
    ASSERT_TRUE(Run(L"gone.name = 'x'"));
    delete widget;
    sCalls.clear();
    // Once the object is deleted natively, calls give zero results, properties read nil, and the
    // text shows a zero address.
    EXPECT_EQ(Text(L"select('#', gone:setSize(1, 2))"), L"0");
    EXPECT_EQ(Text(L"gone.width"), L"nil");
    EXPECT_EQ(Text(L"gone"), L"table: 0x0000000000000000");
    // Assigning width no longer reaches the setter.
    ASSERT_TRUE(Run(L"gone.width = 5"));
    EXPECT_TRUE(sCalls.empty());
    ASSERT_TRUE(Run(L"gone = nil"));
    Collect();
    // Dropping the proxy does not delete the object a second time.
    EXPECT_EQ(Widget::sDeleted, 1);
}

// The collector may meet a child's proxy before its parent's: a parent kept
// by its count must still keep every child attached to it.
TEST_F(Binding, ParentKeptByItsCountKeepsItsAttachedChildren)
{
    // Ten parents of ten children make 110 Widgets, all expected deleted once the counts are
    // released.
    const int parents = 10, children = 10;
    std::vector<Widget*> kids;
    std::vector<Widget*> kept;
    for (int p = 0; p < parents; p++)
    {
        Widget* parent = new Widget();
        for (int c = 0; c < children; c++)
        {
            Widget* child = new Widget();
            EXPECT_EQ(mManager->AttachObject(parent, child), child);
            kids.push_back(child);
        }
        mManager->AddObjectRef(parent);
        SetGlobalObject("parent", parent);  // handed to the script, which drops it
        kept.push_back(parent);
    }
    ASSERT_TRUE(Run(L"parent = nil"));
    Collect();
    Collect();
    // While their counts hold them, no parent and no child is deleted, whatever order the
    // collector meets the proxies in.
    EXPECT_EQ(Widget::sDeleted, 0);
    SetGlobalObject("kid", kids.back());
    // A child is still usable: 20 + 22 + 7 - 7 = 42.
    EXPECT_EQ(Text(L"kid:add(20, 22)"), L"42");
    ASSERT_TRUE(Run(L"kid = nil"));

    for (Widget* parent : kept)
        mManager->ReleaseObjectRef(parent);
    Collect();
    Collect();
    EXPECT_EQ(Widget::sDeleted, parents * (children + 1));
}

TEST_F(Binding, AttachAndDetach)
{
    Widget* parent = new Widget();
    Widget* child = new Widget();
    SetGlobalObject("p", parent);
    mManager->AttachObject(parent, child);
    // Attaching twice leaves one entry in p, as the pairs count shows.
    mManager->AttachObject(parent, child);
    EXPECT_EQ(Text(L"(function() local n = 0 for k, v in pairs(p) do n = n + 1 end return n end)()"), L"1");
    Collect();
    EXPECT_EQ(Widget::sDeleted, 0);
    // Detaching empties p, so the next collection deletes the child, while p's global keeps the
    // parent.
    mManager->DetachObject(parent, child);
    EXPECT_EQ(Text(L"next(p)"), L"nil");
    Collect();
    EXPECT_EQ(Widget::sDeleted, 1);
    // Null arguments give null.
    EXPECT_EQ(mManager->AttachObject(nullptr, nullptr), nullptr);
}

TEST_F(Binding, TwoObjectsHaveTheirOwnProxies)
{
    ASSERT_TRUE(Run(L"a = _Widget.new() b = _Widget.new() a.name = 'a' b.name = 'b'"));
    EXPECT_EQ(Text(L"rawequal(a, b)"), L"false");
    EXPECT_EQ(Text(L"a.name .. b.name"), L"ab");
}

TEST_F(Binding, ObjectsBindOnlyToRegisteredClasses)
{
    LogCapture log;
    CountedObject* object = new CountedObject("_Missing");
    // Unregistered class: no binding, a trace message, and HoldObject refuses it by giving null.
    EXPECT_EQ(object->mBinding, nullptr);
    EXPECT_TRUE(log.TraceContains(L"[LS] Can't bind an object of the unregistered class _Missing"));
    EXPECT_EQ(mManager->HoldObject(object), nullptr);
    delete object;
    EXPECT_EQ(CountedObject::sLive, 0);
}

TEST_F(Binding, GlobalObjectsAreMadeInAProtectedCall)
{
    EXPECT_EQ(Text(L"getmetatable(w) == _Widget"), L"true");
    EXPECT_EQ(Widget::sLive, 1);
    LogCapture log;
    mManager->CreateGlobalObject("broken", "_Broken");
    // The constructor's error is caught and reported through LastError instead of ending the test.
    EXPECT_NE(LastError().find(L"cannot construct"), std::wstring::npos);
    mManager->CreateGlobalObject("missing", "_NoSuchClass");
    EXPECT_EQ(Text(L"broken == nil and missing == nil"), L"true");
    // Neither failure leaves values on the stack.
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(Binding, RegistrationMisuseIsReportedAndGoesOn)
{
    LogCapture log;
    // EndClass with no open class reports an assertion and goes on.
    mManager->EndClass();
    EXPECT_TRUE(log.ErrorContains(L"Assertion Failed : mClassName != _null"));
    // Made while no class is open; the later stack check shows it left nothing behind.
    mManager->AddProperty("loose", nullptr, ScriptThunk::EntryOf<&Widget::GetWidth>(), nullptr, nullptr);
    mManager->BeginClass("_First", nullptr);
    mManager->BeginClass("_Second", nullptr);
    EXPECT_TRUE(log.ErrorContains(L"Assertion Failed : mClassName == _null"));
    // The add lands on _Second, the class opened last, so the loop expects it only where name[1]
    // is 'S'.
    ScriptThunk::AddMethod<&Widget::Add>(mManager, "add");
    mManager->EndClass();
    EXPECT_EQ(Text(L"type(_First) .. type(_Second)"), L"tabletable");
    for (const char* name : {"_First", "_Second"})
    {
        luaL_getmetatable(L, name);
        lua_getfield(L, -1, "add");
        EXPECT_EQ(lua_isfunction(L, -1), name[1] == 'S') << name;
        lua_pop(L, 2);
    }
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(Binding, OpenClassKeepsItsMetatableOnTheStack)
{
    int top = lua_gettop(L);
    mManager->BeginClass("_Open", nullptr);
    // BeginClass keeps the class's registered metatable pushed while the class is open.
    ASSERT_EQ(lua_gettop(L), top + 1);
    luaL_getmetatable(L, "_Open");
    EXPECT_TRUE(lua_rawequal(L, -1, -2));
    lua_pop(L, 1);
    ScriptThunk::AddMethod<&Widget::Add>(mManager, "add");
    ScriptThunk::AddProperty<&Widget::GetWidth, &Widget::SetWidth>(mManager, "width");
    mManager->AddConstant("answer", IntConstant(42), 0, false);
    // Adding a method, a property and a constant leaves the stack as it was, and EndClass pops the
    // metatable.
    EXPECT_EQ(lua_gettop(L), top + 1);
    mManager->EndClass();
    EXPECT_EQ(lua_gettop(L), top);
    EXPECT_EQ(Text(L"type(_Open)"), L"table");
}

TEST_F(Binding, KeptFunctionsAreCalledBack)
{
    ASSERT_TRUE(Run(L"clicks = 0 w.onClick = function() clicks = clicks + 1 return 'yes' end"));
    // A stored function reads back as its key.
    EXPECT_EQ(Text(L"w.onClick"), L"16");
    ASSERT_TRUE(Run(L"w:click() w:click()"));
    EXPECT_EQ(Text(L"clicks"), L"2");
    EXPECT_EQ(sCalls.back(), L"clicked yes");
    // Anything but a function clears it.
    ASSERT_TRUE(Run(L"w.onClick = 5 w:click()"));
    // Assigning 5 clears the function, so the key reads 0 and click calls nothing.
    EXPECT_EQ(Text(L"w.onClick"), L"0");
    EXPECT_EQ(Text(L"clicks"), L"2");

    int handled = 0;
    // The handler lambda captures nothing, so it reaches the counter through a static pointer.
    static int* sHandled;
    sHandled = &handled;
    mManager->SetErrorHandler([](const wchar_t*) { (*sHandled)++; });
    LogCapture log;
    ASSERT_TRUE(Run(L"w.onClick = function() error('boom') end"));
    int top = lua_gettop(L);
    Widget* widget = static_cast<Widget*>(mManager->GetValue(nullptr, "w").mValue.mObject);
    ASSERT_NE(widget, nullptr);
    // Called from native code outside a run, the failing function goes to the handler once. The
    // result is empty and the stack is unchanged.
    widget->Click();
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(sCalls.back(), L"clicked ");
    EXPECT_EQ(lua_gettop(L), top);
    mManager->SetErrorHandler(nullptr);
}

TEST_F(Binding, ProfiledMembersCountTheirCalls)
{
    // Records are made while profiling is on at registration.
    delete mManager;
    // L must be refreshed because it pointed into the deleted manager's state.
    mManager = new LuaScriptManager();
    L = mManager->GetState();
    mManager->EnableProfile(true);
    RegisterClasses(mManager);
    mManager->CreateGlobalObject("w", "_Widget");
    ASSERT_TRUE(Run(L"for i = 1, 3 do w:add(i, i) end local x = w.width w.width = 2"));
    LogCapture log;
    mManager->DumpProfile();
    // Returns the first captured log line containing name, or an empty string, which makes the
    // find below fail.
    auto line = [&](const wchar_t* name) {
        for (const std::wstring& text : log.Texts(false))
            if (text.find(name) != std::wstring::npos)
                return text;
        return std::wstring();
    };
    // add runs 3 times in the loop. width is read once by local x and set once. new runs once,
    // from CreateGlobalObject.
    EXPECT_NE(line(L"_Widget.add, ").find(L"called 3 time(s)"), std::wstring::npos);
    EXPECT_NE(line(L"_Widget.width(get)").find(L"called 1 time(s)"), std::wstring::npos);
    EXPECT_NE(line(L"_Widget.width(set)").find(L"called 1 time(s)"), std::wstring::npos);
    EXPECT_NE(line(L"_Widget.new").find(L"called 1 time(s)"), std::wstring::npos);
    EXPECT_FALSE(log.ErrorContains(L"Assertion Failed"));
}

// The catch-all property is timed under records with the empty name, which
// the report leaves out.
TEST_F(Binding, CatchAllPropertyIsTimedButNotReported)
{
    delete mManager;
    mManager = new LuaScriptManager();
    L = mManager->GetState();
    mManager->EnableProfile(true);
    RegisterClasses(mManager);
    LogCapture log;
    ASSERT_TRUE(Run(L"b = _Bag.new() local x = b.anything b.colour = 'red'")) << LastError();
    // Profile depth 0 shows every timing started for the catch-all accessors was ended.
    EXPECT_EQ(mManager->GetProfileDepth(), 0u);
    mManager->DumpProfile();
    for (const std::wstring& text : log.Texts(false))
    {
        EXPECT_EQ(text.find(L"(get)"), std::wstring::npos) << text;
        EXPECT_EQ(text.find(L"(set)"), std::wstring::npos) << text;
    }
    // The constructor's record is still reported.
    bool constructor = false;
    for (const std::wstring& text : log.Texts(false))
        constructor = constructor || text.find(L"_Bag.new") != std::wstring::npos;
    EXPECT_TRUE(constructor);
    EXPECT_FALSE(log.ErrorContains(L"Assertion Failed"));
}

// A text argument's "__tostring" runs script code while the call is being
// prepared; the object it deletes is not reached afterwards.
TEST_F(Binding, ObjectDeletedWhileItsCallIsPreparedIsNotReached)
{
    // Converting text runs __tostring, which closes victim before label can run. The call gives
    // zero results and label makes no record.
    ASSERT_TRUE(Run(L"victim = _Widget.new()\n"
                    L"local text = setmetatable({}, {__tostring = function() victim:close() return 'x' end})\n"
                    L"n = select('#', victim:label(text))"))
        << LastError();
    EXPECT_EQ(Text(L"n"), L"0");
    EXPECT_TRUE(sCalls.empty()) << (sCalls.empty() ? L"" : sCalls[0]);
    EXPECT_EQ(Widget::sDeleted, 1);

    ASSERT_TRUE(Run(L"other = _Widget.new()\n"
                    L"local text = setmetatable({}, {__tostring = function() other:close() return 't' end})\n"
                    L"same = w:pair(text, other) == w"))
        << LastError();
    // other is deleted while its call is prepared, so Pair gets null for it, while the call on w
    // still runs and gives back w.
    EXPECT_EQ(sCalls, std::vector<std::wstring>{L"pair t null"});
    EXPECT_EQ(Text(L"same"), L"true");
    EXPECT_EQ(Widget::sDeleted, 2);
    EXPECT_EQ(mManager->GetFrameDepth(), 0u);
    EXPECT_EQ(mManager->GetScratchDepth(), 0u);
    // Objects that survive the conversion are reached as usual.
    sCalls.clear();
    ASSERT_TRUE(Run(L"w:pair(setmetatable({}, {__tostring = function() return 'kept' end}), w)"));
    EXPECT_EQ(sCalls, std::vector<std::wstring>{L"pair kept live"});
}

// A text argument's "__tostring" that calls another member taking texts:
// each text keeps a buffer of its own, and every buffer goes back to the
// ring once, whatever the ring held before.
TEST_F(Binding, TextsConvertedWhileAnotherMemberRunsKeepTheirOwnBuffers)
{
    const wchar_t* script = L"local t = setmetatable({}, {__tostring = function() w:label('nested') return 'text' end})\n"
                            L"w:twelve(1, 2, 3, 4, 5, 'img', 6, 7, 8, t, 'font', 9)";
    // Once on an empty ring, then on a ring that the first call filled.
    for (int round = 0; round < 3; ++round)
    {
        sCalls.clear();
        // Free buffer count taken before each round. From the second round on it must be
        // unchanged, showing each buffer went back exactly once.
        _dword before = mManager->GetFreeBufferCount();
        ASSERT_TRUE(Run(script)) << LastError();
        EXPECT_EQ(sCalls, (std::vector<std::wstring>{L"label nested on live",
                                                     L"twelve 1 2 3 4 5 img 6 7 8 text font 9"}))
            << "round " << round;
        if (round > 0)
            EXPECT_EQ(mManager->GetFreeBufferCount(), before) << "round " << round;
        EXPECT_EQ(mManager->GetScratchDepth(), 0u);
    }
}

TEST_F(Binding, ExceptionEscapingAMemberIsAScriptError)
{
    // A standard exception and an int both surface as the same internal error text.
    EXPECT_EQ(Text(L"select(2, pcall(w.throw, w, 0))"), L"Internal Error : C++ exception in a native function");
    EXPECT_EQ(Text(L"select(2, pcall(w.throw, w, 1))"), L"Internal Error : C++ exception in a native function");
    EXPECT_FALSE(Run(L"w:throw(0)"));
    EXPECT_NE(LastError().find(L"C++ exception"), std::wstring::npos);
    EXPECT_EQ(mManager->GetFrameDepth(), 0u);
    // An engine error raised inside a member stays the engine's error.
    EXPECT_EQ(Text(L"select(2, pcall(w.broken, w))"), L"broken inside");
    EXPECT_EQ(Text(L"w:add(1, 2)"), L"3");
}

TEST_F(Binding, MembersAndPropertiesWorkFromCoroutines)
{
    struct Case
    {
        const wchar_t* expression;
        const wchar_t* text;
    } cases[] = {
        // Methods and properties inside a coroutine, across a yield.
        {L"(function()\n"
         L"  local c = _Widget.new()\n"
         L"  local co = coroutine.create(function(a)\n"
         L"    local r = c:add(a, 2)\n"
         L"    local y = coroutine.yield(r, c.width)\n"
         L"    c.width = y\n"
         L"    c.name = 'co'\n"
         L"    return c.width, c:describe(), c:setSize(1, 2) == c\n"
         L"  end)\n"
         L"  local ok1, r, width = coroutine.resume(co, 1)\n"
         L"  local ok2, w2, text, same = coroutine.resume(co, 30)\n"
         L"  return table.concat({tostring(ok1), r, width, tostring(ok2), w2, text, tostring(same)}, ',')\n"
         L"end)()",
         L"true,3,7,true,30,widget co,true"},
        {L"(function()\n"
         L"  local f = coroutine.wrap(function() for i = 1, 3 do coroutine.yield(w:add(i, i)) end end)\n"
         L"  return f() + f() * 10 + f() * 100\n"
         L"end)()",
         L"642"},
        // Constructors and free functions inside a coroutine.
        {L"coroutine.wrap(function() local c = _Widget.new() c.width = 10 return c:add(1, 1) end)()", L"5"},
        {L"coroutine.wrap(function() freeFunction('a', 'b') return _Widget.count(1, 'c') end)() == nil",
         L"true"},
        // A member as the body of a coroutine.
        {L"coroutine.wrap(w.add)(w, 4, 5)", L"9"},
        {L"select(2, coroutine.resume(coroutine.create(w.add), w, 20, 22))", L"42"},
        // A member's error fails the coroutine with its own text.
        {L"select(2, coroutine.resume(coroutine.create(function() w:fail('bad in coroutine') end)))",
         L"bad in coroutine"},
        {L"select('#', coroutine.wrap(function() return w.setSize(1, 2) end)())", L"0"},
        // An engine error inside a member ends the coroutine; the run goes on.
        {L"(function()\n"
         L"  local co = coroutine.create(function() w:broken() end)\n"
         L"  local ok, message = coroutine.resume(co)\n"
         L"  co = nil collectgarbage()\n"
         L"  return tostring(ok) .. ' ' .. message .. ' ' .. w:add(2, 3)\n"
         L"end)()",
         L"false broken inside 5"},
        // Nested runs from a member called in a coroutine.
        {L"coroutine.wrap(function() return w:nest('a', \"inner = w:join('x', 'y', 'z')\", 'b') end)() .. inner",
         L"a|bx-y-z"},
    };
    // Traces: add(1, 2) = 3 with width 7, then width set to 30 and name 'co'. The wrap sums 2 + 4
    // * 10 + 6 * 100 = 642. Width 10 gives 1 + 1 + 10 - 7 = 5. Each case must leave the frame
    // depth at 0.
    for (const Case& c : cases)
    {
        EXPECT_EQ(Text(c.expression), c.text) << c.expression << L": " << LastError();
        EXPECT_EQ(mManager->GetFrameDepth(), 0u) << c.expression;
    }
    EXPECT_EQ(Text(L"w:add(1, 2)"), L"3");
    EXPECT_EQ(mManager->GetScratchDepth(), 0u);
    // Both free calls made inside coroutines left their records.
    for (const wchar_t* call : {L"free 2 b", L"free 2 c"})
        EXPECT_NE(std::find(sCalls.begin(), sCalls.end(), call), sCalls.end()) << call;
}

// A script that a member runs cannot yield through it: the engine's error.
TEST_F(Binding, YieldAcrossAMemberIsTheEnginesError)
{
    LogCapture log;
    ASSERT_TRUE(Run(L"w.onClick = function() coroutine.yield(1) return 'no' end\n"
                    L"co = coroutine.create(function() w:click() return 'done' end)\n"
                    L"ok, result = coroutine.resume(co)"))
        << LastError();
    // The yield fails inside onClick only. click records an empty result, and the outer coroutine
    // still finishes with 'done'.
    EXPECT_EQ(Text(L"ok"), L"true");
    EXPECT_EQ(Text(L"result"), L"done");
    EXPECT_TRUE(log.ErrorContains(L"attempt to yield across C-call boundary"));
    EXPECT_EQ(sCalls.back(), L"clicked ");
    EXPECT_EQ(mManager->GetFrameDepth(), 0u);
}

// Objects released by a collection are deleted at the next native call, not
// only when the run ends.
TEST_F(Binding, ReleasedObjectsAreDeletedDuringARun)
{
    // w:live() runs after two collections inside the same run and already sees only w, so released
    // objects are deleted at that native call.
    ASSERT_TRUE(Run(L"for i = 1, 10 do _Widget.new() end collectgarbage() collectgarbage() live = w:live()"))
        << LastError();
    EXPECT_EQ(Text(L"live"), L"1");
    ASSERT_TRUE(Run(L"for i = 1, 300000 do local x = _Widget.new() end")) << LastError();
    // Without deletions during the run, the loop's 300000 objects would push the peak far above
    // 10000.
    EXPECT_LT(Widget::sPeak, 10000);
    Collect();
    EXPECT_EQ(Widget::sLive, 1);
}
