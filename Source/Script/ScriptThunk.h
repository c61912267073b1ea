// ScriptThunk: the entries through which script calls reach native member
// functions, one per member-function signature, and the helpers that register
// members, properties, free functions and constructors with the script
// manager.
//
// A pointer to member function is wider than a pointer, so it cannot travel
// as the closure's member: the closure's record (MemberClosureRecord) carries
// the address of the member's ScriptThunk::Member descriptor instead, a
// constant made once per member, whose address is also the member's profile
// key. Thunks are registered through the manager only, which gives their
// closures that record.
//
//     ScriptThunk::AddMethod<&TavroLauncher::SetMinSize>(manager, "setMinSize");
//     ScriptThunk::AddProperty<&TavroLauncher::GetWidth, &TavroLauncher::SetWidth>(manager, "width");
//
// Parameter kinds, each converted as the call protocol's GetArg operation of
// its kind converts it (LuaScriptArgs.h): bool, char,
// unsigned char, short, unsigned short (_word), wchar_t, int, unsigned int
// (_dword), long long, unsigned long long, float, double, StringPtr (the
// call's scratch copy of the text, valid until the call finishes), String
// (an owned copy that the member takes over) and ScriptObject*.
// Result kinds: void (the script receives the object itself), bool and the
// same numbers, StringPtr or const String& (borrowed text), String (owned
// text, released once its text was handed over) and a pointer to
// ScriptObject or to a class derived from it (the script takes it over).
//
// The thunks use the script manager of their own module (Kernel in the
// launcher, LuaScriptManager::sInstance in the loading-screen library), which
// is always a LuaScriptManager: they call it directly, not through
// IScriptManager, so that a bound call costs little more than a native
// function written by hand. Nothing with a destructor is alive in their frame
// when a Return operation may raise a pending error as a script error (an
// owned text result is kept there only until its Return operation takes it).
#pragma once

#include <new>
#include <tuple>
#include <type_traits>
#include <utility>

#include "Common/Kernel.h"
#include "Common/String.h"
#include "Script/IScriptManager.h"
#include "Script/LuaScriptArgs.h"
#include "Script/LuaScriptManager.h"
#include "Script/ScriptObject.h"

namespace Tavro
{
namespace ScriptThunk
{

// The script manager of this module; null while none exists.
inline LuaScriptManager* GetManager()
{
#if TAVRO_LOADING_SCREEN
    return LuaScriptManager::sInstance;
#else
    // Only a LuaScriptManager ever puts itself there.
    return static_cast<LuaScriptManager*>(Kernel::GetInstance()->mScriptManager);
#endif
}

// Free functions of no parameters (the globals _info and print): they read
// the call's arguments themselves. The closure carries the function.
int CallVoidFunction(lua_State* state);

// Hands an owned text result to the script and releases it exactly once,
// also when the Return operation raises a pending error.
int ReturnOwnedString(LuaScriptManager* manager, String&& value);

// The text of the error that a closure without member raises.
extern const wchar_t* const _FUNCTION_EMPTY;

// The text of the error that a C++ exception escaping a member raises.
extern const wchar_t* const _NATIVE_EXCEPTION;

// The stable descriptor of one bound member: F is a pointer to member
// function of ScriptObject (the member's own class converted to its base).
template <typename F>
struct Member
{
    F mFunction;
};

namespace Detail
{

// The member's class and its pointer type as a member of ScriptObject.
template <typename T>
struct Traits;

template <typename C, typename R, typename... A>
struct Traits<R (C::*)(A...)>
{
    typedef C Class;
    typedef R (ScriptObject::*Bound)(A...);
};

template <typename C, typename R, typename... A>
struct Traits<R (C::*)(A...) const>
{
    typedef C Class;
    typedef R (ScriptObject::*Bound)(A...) const;
};

// -- parameters

// Kinds whose conversion may run script code (a table's "__tostring"), which
// may delete objects of the call.
template <typename T>
struct RunsScript : std::false_type
{
};

template <>
struct RunsScript<StringPtr> : std::true_type
{
};

template <>
struct RunsScript<String> : std::true_type
{
};

// Reads argument index into value when its kind is one that may run script
// code (Texts) or one that does not (!Texts).
template <bool Texts, typename T>
inline void ReadIf(LuaScriptManager* m, const LuaScriptManager::ArgSpan& span, int index, T& value)
{
    if constexpr (RunsScript<T>::value == Texts)
        m->ReadArg(span.SlotOf(index), value);
}

// Fetches every argument into a local, reading where the arguments lie once,
// and hands them to body in their natural order; host is the host area of
// the self's proxy (argument 1). Texts come first, from the
// last to the first: their conversion may run script code that deletes the
// call's self (then the call does nothing: false) or an object argument, so
// objects are read after them (a deleted one arrives as null, as from a stale
// proxy). The locals (owned texts among them) are gone when this returns.
template <typename... A, typename Body, size_t... I>
bool FetchAndCall(LuaScriptManager* m, const ProxyHostArea* host, Body& body, std::index_sequence<I...>)
{
    std::tuple<typename std::decay<A>::type...> values;
    if constexpr (sizeof...(A) > 0)
    {
        constexpr size_t last = sizeof...(A) - 1;
        LuaScriptManager::ArgSpan span = m->GetArgSpan();
        if constexpr ((RunsScript<typename std::decay<A>::type>::value || ...))
        {
            ScriptObject* self = host->mObject;
            const int texts[] = {(ReadIf<true>(m, span, (int) (last - I), std::get<last - I>(values)), 0)...};
            (void) texts;
            if (!m->KeepSelf(host, self))
                return false;
        }
        const int others[] = {(ReadIf<false>(m, span, (int) (last - I), std::get<last - I>(values)), 0)...};
        (void) others;
    }
    (void) m;
    (void) host;
    body(static_cast<A&&>(std::get<I>(values))...);
    return true;
}

// -- results: one Return operation per kind; the result is kept in the
// thunk's frame between the member and the Return operation

template <typename R, typename Enable = void>
struct Result;

// Numbers go back as the Return operation of their kind gives them.
#define TAVRO_SCRIPT_RESULT(type, number)                                               \
    template <>                                                                         \
    struct Result<type>                                                                 \
    {                                                                                   \
        typedef type Kept;                                                              \
        static type Keep(type v) { return v; }                                          \
        static int Give(LuaScriptManager* m, type v) { return m->ReturnNumberQuickly(number); } \
    };
TAVRO_SCRIPT_RESULT(char, (signed char) v)
TAVRO_SCRIPT_RESULT(unsigned char, v)
TAVRO_SCRIPT_RESULT(short, v)
TAVRO_SCRIPT_RESULT(unsigned short, v)
TAVRO_SCRIPT_RESULT(wchar_t, (_word) v)
TAVRO_SCRIPT_RESULT(int, v)
TAVRO_SCRIPT_RESULT(unsigned int, v)
TAVRO_SCRIPT_RESULT(long long, (double) v)
TAVRO_SCRIPT_RESULT(unsigned long long, (double) v)
TAVRO_SCRIPT_RESULT(float, v)
TAVRO_SCRIPT_RESULT(double, v)
#undef TAVRO_SCRIPT_RESULT

template <>
struct Result<bool>
{
    typedef bool Kept;
    static bool Keep(bool v) { return v; }
    static int Give(LuaScriptManager* m, bool v) { return m->ReturnBoolQuickly(v); }
};

template <>
struct Result<StringPtr>
{
    typedef StringPtr Kept;
    static StringPtr Keep(StringPtr v) { return v; }
    static int Give(LuaScriptManager* m, StringPtr v) { return m->ReturnString(v); }
};

template <>
struct Result<const String&>
{
    typedef const String* Kept;
    static Kept Keep(const String& v) { return &v; }
    static int Give(LuaScriptManager* m, Kept v) { return m->ReturnString(StringPtr(*v)); }
};

template <>
struct Result<String>
{
    typedef String Kept;
    static String Keep(String&& v) { return static_cast<String&&>(v); }
    static int Give(LuaScriptManager* m, String& v) { return ReturnOwnedString(m, static_cast<String&&>(v)); }
};

template <typename T>
struct Result<T*, typename std::enable_if<std::is_base_of<ScriptObject, T>::value>::type>
{
    typedef T* Kept;
    static T* Keep(T* v) { return v; }
    static int Give(LuaScriptManager* m, T* v) { return m->ReturnObject(v); }
};

// Runs body, the member call; a C++ exception that escapes it stops here
// and becomes the call's error (false). The code base throws none, but a
// library that a member calls may.
template <typename Body, typename... V>
inline bool Guarded(LuaScriptManager* m, Body& body, V&&... values)
{
    try
    {
        body(static_cast<V&&>(values)...);
        return true;
    }
    catch (...)
    {
        m->RaiseError(StringPtr(_NATIVE_EXCEPTION));
        return false;
    }
}

// Steps 6 to 8 of a member call: arguments, the call, the result.
template <typename F>
struct Invoker;

template <typename R, typename... A>
struct InvokerOf
{
    template <typename F>
    static int Invoke(LuaScriptManager* m, const ProxyHostArea* host, F function)
    {
        ScriptObject* self = host->mObject;
        typename Result<R>::Kept kept{};
        bool ran = true;
        auto call = [&](A&&... args) { kept = Result<R>::Keep((self->*function)(static_cast<A&&>(args)...)); };
        auto body = [&](A&&... args) { ran = Guarded(m, call, static_cast<A&&>(args)...); };
        // Self gone or an exception: nothing to give but the pending error.
        if (!FetchAndCall<A...>(m, host, body, std::index_sequence_for<A...>()) || !ran)
            return m->ReturnVoidQuickly(host);
        return Result<R>::Give(m, kept);
    }
};

template <typename... A>
struct InvokerOf<void, A...>
{
    template <typename F>
    static int Invoke(LuaScriptManager* m, const ProxyHostArea* host, F function)
    {
        ScriptObject* self = host->mObject;
        auto call = [&](A&&... args) { (self->*function)(static_cast<A&&>(args)...); };
        auto body = [&](A&&... args) { Guarded(m, call, static_cast<A&&>(args)...); };
        FetchAndCall<A...>(m, host, body, std::index_sequence_for<A...>());
        return m->ReturnVoidQuickly(host);
    }
};

template <typename R, typename... A>
struct Invoker<R (ScriptObject::*)(A...)> : InvokerOf<R, A...>
{
};

template <typename R, typename... A>
struct Invoker<R (ScriptObject::*)(A...) const> : InvokerOf<R, A...>
{
};

} // namespace Detail

// The thunk of one signature F (a pointer to member function of
// ScriptObject): every bound member of that signature, of every class, is
// called through it, on the state the engine gives it: the main state's or a
// coroutine's.
template <typename F>
int Call(lua_State* state)
{
    LuaScriptManager* m = GetManager();
    if (m == _null || m->IsClosing())
        return 0;
    lua_State* outer = m->GetCurrentState();
    const MemberClosureRecord* record = m->BeginCallOn(state);
    const Member<F>* member = record != _null ? static_cast<const Member<F>*>(record->mMember) : _null;
    // A safe point: objects whose proxies a collection released during the
    // run go now, not only when the run ends. No running call uses them: the
    // proxies of its self and arguments are on its stack, so never released.
    m->DeleteReleasedSoon();
    int results = 0;
    if (member == _null)
    {
        m->RaiseError(StringPtr(_FUNCTION_EMPTY));
        results = m->ReturnVoid();
    }
    else if (const ProxyHostArea* host = m->GetCallSelf(record))
    {
        // Null also for an object of another class than the member's.
        m->BeginProfileCall(const_cast<Member<F>*>(member));
        results = Detail::Invoker<F>::Invoke(m, host, member->mFunction);
        m->EndProfileCall();
    }
    else
    {
        results = m->ReturnVoid();
    }
    m->EndCallOn(outer);
    return results;
}

// The descriptor of member function M of a class derived from ScriptObject.
template <auto M>
inline const Member<typename Detail::Traits<decltype(M)>::Bound> sMember = {
    static_cast<typename Detail::Traits<decltype(M)>::Bound>(M)};

// The key (descriptor address) and entry (thunk) of member function M, as
// IScriptManager::AddMethod and its relatives take them.
template <auto M>
void* KeyOf()
{
    static_assert(std::is_base_of<ScriptObject, typename Detail::Traits<decltype(M)>::Class>::value,
                  "bound members belong to classes derived from ScriptObject");
    return const_cast<void*>(static_cast<const void*>(&sMember<M>));
}

template <auto M>
ScriptFunction EntryOf()
{
    return &Call<typename Detail::Traits<decltype(M)>::Bound>;
}

// -- registration helpers, for the class open in the manager

template <auto M>
void AddMethod(IScriptManager* manager, const char* name)
{
    manager->AddMethod(name, KeyOf<M>(), EntryOf<M>(), _false);
}

template <auto Getter, auto Setter>
void AddProperty(IScriptManager* manager, const char* name)
{
    manager->AddProperty(name, KeyOf<Getter>(), EntryOf<Getter>(), KeyOf<Setter>(), EntryOf<Setter>());
}

template <auto Getter>
void AddReadOnlyProperty(IScriptManager* manager, const char* name)
{
    manager->AddReadOnlyProperty(name, KeyOf<Getter>(), EntryOf<Getter>());
}

// A registry reference to a closure of member M (see CreateFunctionRef).
template <auto M>
int CreateFunctionRef(IScriptManager* manager)
{
    return manager->CreateFunctionRef(KeyOf<M>(), EntryOf<M>());
}

// A global function (outside a class) or, with isStatic, a function of the
// open class table, served by CallVoidFunction.
inline void AddFunction(IScriptManager* manager, const char* name, void (*function)(), bool isStatic = _false)
{
    manager->AddMethod(name, reinterpret_cast<void*>(function), &CallVoidFunction, isStatic);
}

// The constructor entry of class C for IScriptManager::BeginClass: makes a
// new C (which binds itself) and hands it to the script, which owns it.
template <typename C>
int Construct(lua_State* state)
{
    static_assert(std::is_base_of<ScriptObject, C>::value, "script classes derive from ScriptObject");
    LuaScriptManager* m = GetManager();
    if (m == _null || m->IsClosing())
        return 0;
    lua_State* outer = m->GetCurrentState();
    m->BeginCallOn(state);
    m->DeleteReleasedSoon();
    void* key = reinterpret_cast<void*>(&Construct<C>);
    m->BeginProfileCall(key);
    C* object = _null;
    auto make = [&]() { object = new (std::nothrow) C(); };
    if (!Detail::Guarded(m, make))
        object = _null;
    else if (object != _null && object->mBinding == _null)
    {
        // Not bound (its class is not registered): nobody would own it.
        delete object;
        object = _null;
    }
    int results = m->ReturnObject(object);
    m->EndProfileCall();
    m->EndCallOn(outer);
    return results;
}

} // namespace ScriptThunk
} // namespace Tavro
