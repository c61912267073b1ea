// Variable: the general value tree.
#include "Common/Variable.h"
#include "Common/Memory.h"
#include "Common/Log.h"

#include <new>
#include <stdio.h>

namespace Tavro
{

Variable Variable::sNull;
Variable Variable::sInvalid(StringPtr(_null), _TYPE_INVALID);

namespace
{

const wchar_t _COUNT_NAME[] = L"#";

// Nodes are made with new and owned by their parent; a failed allocation
// gives null, and the node is left out.
Variable* NewNode(StringPtr name, _dword type)
{
    return new (std::nothrow) Variable(name, type);
}

Variable* NewCopy(const Variable& source)
{
    return new (std::nothrow) Variable(source);
}

// A heap copy of length units plus a terminator; null for the empty text.
wchar_t* DuplicateText(const wchar_t* text, _dword length)
{
    if (text == _null || length == 0)
        return _null;
    wchar_t* copy = (wchar_t*) Memory::Allocate((length + 1) * sizeof(wchar_t));
    if (copy == _null)
        return _null;
    Memory::Copy(copy, text, length * sizeof(wchar_t));
    copy[length] = 0;
    return copy;
}

_byte* DuplicateBytes(const void* data, _dword size)
{
    if (data == _null || size == 0)
        return _null;
    _byte* copy = (_byte*) Memory::Allocate(size);
    if (copy != _null)
        Memory::Copy(copy, data, size);
    return copy;
}

// Float to integer conversions truncate toward zero; values out of range
// saturate and NaN gives 0.
int TruncateToInt32(double value)
{
    if (value != value)
        return 0;
    if (value >= 2147483648.0)
        return 0x7FFFFFFF;
    if (value <= -2147483649.0)
        return (int) 0x80000000u;
    return (int) value;
}

long long TruncateToInt64(double value)
{
    if (value != value)
        return 0;
    if (value >= 9223372036854775808.0)
        return 0x7FFFFFFFFFFFFFFFll;
    if (value < -9223372036854775808.0)
        return (long long) 0x8000000000000000ull;
    return (long long) value;
}

_qword TruncateToUint64(double value)
{
    if (value != value || value <= -1.0)
        return 0;
    if (value >= 18446744073709551616.0)
        return 0xFFFFFFFFFFFFFFFFull;
    return (_qword) value;
}

// "[n]" with n decimal digits and nothing after the bracket.
bool ParseIndex(const wchar_t* component, _dword& index)
{
    if (component[0] != L'[' || component[1] < L'0' || component[1] > L'9')
        return false;
    _qword value = 0;
    const wchar_t* cursor = component + 1;
    for (; *cursor >= L'0' && *cursor <= L'9'; cursor++)
    {
        value = value * 10 + (*cursor - L'0');
        if (value > 0xFFFFFFFFull)
            return false;
    }
    if (cursor[0] != L']' || cursor[1] != 0)
        return false;
    index = (_dword) value;
    return true;
}

// Drops every entry of a child list; the block keeps its capacity.
void EmptyList(Array<Variable*>& list)
{
    while (list.GetLength() != 0)
        list.RemoveAt(list.GetLength() - 1);
}

// True when the list has room for one more entry, growing it if need be.
bool HasRoom(Array<Variable*>& list)
{
    return list.GetLength() < list.GetCapacity() || list.Grow(list.GetCapacity());
}

bool IsSeparator(wchar_t character)
{
    return character == L'.' || character == L'[' || character == L'#';
}

} // namespace

Variable::Variable()
{
    InitEmpty();
}

Variable::Variable(StringPtr name, _dword type)
{
    InitEmpty();
    mName.AssignPtr(name);
    mType = type;
    MakeArrayParts();
}

Variable::Variable(bool value)
{
    InitEmpty();
    mType = _TYPE_BOOL;
    mValue.mBool = value ? 1 : 0;
}

Variable::Variable(const Variable& other)
{
    InitEmpty();
    CopyTree(other);
}

Variable::~Variable()
{
    if (mCallback != _null)
        mCallback(this, 1);
    ReleaseValue();
    DestroyParts();
}

Variable& Variable::operator=(const Variable& other)
{
    Assign(other);
    return *this;
}

void Variable::InitEmpty()
{
    mType = _TYPE_NONE;
    mValue.mRaw = 0;
    mBufferSize = 0;
    mNumberKey = 0.0;
    mHasNumberKey = false;
    mTemplate = _null;
    mCount = _null;
    mCallback = _null;
}

// The count node of an array, and the template of an array of tables.
void Variable::MakeArrayParts()
{
    if (!IsArray())
        return;
    mCount = NewNode(StringPtr(_COUNT_NAME), _TYPE_UINT32);
    if ((mType & _TYPE_BASE_MASK) == _TYPE_TABLE)
        mTemplate = NewNode(StringPtr(_null), _TYPE_TABLE);
}

void Variable::ReleaseValue()
{
    if (mType == _TYPE_STRING)
        Memory::Free(mValue.mString);
    else if (mType == _TYPE_BUFFER)
        Memory::Free(mValue.mBuffer);
    mValue.mRaw = 0;
    mBufferSize = 0;
}

// Destroys the count node, the template and the children; the child list
// keeps its capacity.
void Variable::DestroyParts()
{
    delete mCount;
    mCount = _null;
    delete mTemplate;
    mTemplate = _null;
    for (_dword i = 0; i < mChildren.GetLength(); i++)
        delete mChildren[i];
    EmptyList(mChildren);
}

void Variable::ClearNode()
{
    VariableCallback callback = mCallback;
    mCallback = _null;
    if (callback != _null)
        callback(this, 1);
    ReleaseValue();
    mName.AssignText(_null);
    mType = _TYPE_NONE;
    mNumberKey = 0.0;
    mHasNumberKey = false;
    DestroyParts();
}

// Deep copy into an empty node: the source is told first, then name, type,
// key, callback, value, count node, template and children are copied.
void Variable::CopyTree(const Variable& source)
{
    if (source.mCallback != _null)
        source.mCallback(const_cast<Variable*>(&source), 0);
    mName.AssignString(source.mName);
    mType = source.mType;
    mNumberKey = source.mNumberKey;
    mHasNumberKey = source.mHasNumberKey;
    mCallback = source.mCallback;
    if (source.mType == _TYPE_STRING)
    {
        mValue.mString = DuplicateText(source.mValue.mString, WideTextLength(source.mValue.mString));
    }
    else if (source.mType == _TYPE_BUFFER)
    {
        mValue.mBuffer = DuplicateBytes(source.mValue.mBuffer, source.mBufferSize);
        mBufferSize = mValue.mBuffer != _null ? source.mBufferSize : 0;
    }
    else
    {
        mValue.mRaw = source.mValue.mRaw;
    }
    if (source.mCount != _null)
        mCount = NewCopy(*source.mCount);
    if (source.mTemplate != _null)
        mTemplate = NewCopy(*source.mTemplate);
    for (_dword i = 0; i < source.mChildren.GetLength(); i++)
    {
        Variable* child = NewCopy(*source.mChildren[i]);
        if (child != _null && mChildren.Add(child) == (_dword) -1)
            delete child;   // no room in the list: the copy goes without it
    }
}

// Moves everything of other into this empty node and leaves other empty.
void Variable::TakeOver(Variable& other)
{
    mName.AssignString(other.mName);
    mType = other.mType;
    mValue = other.mValue;
    mBufferSize = other.mBufferSize;
    mNumberKey = other.mNumberKey;
    mHasNumberKey = other.mHasNumberKey;
    mTemplate = other.mTemplate;
    mCount = other.mCount;
    mCallback = other.mCallback;
    // The lists change places: moving the children needs no memory.
    mChildren.Swap(other.mChildren);

    EmptyList(other.mChildren);
    other.InitEmpty();
}

void Variable::Clear()
{
    if (IsShared())
        return;
    ClearNode();
}

void Variable::Reset(StringPtr name, _dword type)
{
    if (IsShared())
        return;
    // The name may belong to this node or to one of its children.
    String keep;
    keep.AssignPtr(name);
    ClearNode();
    mName.AssignString(keep);
    mType = type;
    MakeArrayParts();
}

void Variable::Assign(const Variable& source)
{
    if (IsShared())
        return;
    // Copy before clearing: the source may be this node or lie inside it.
    Variable copy;
    copy.CopyTree(source);
    ClearNode();
    TakeOver(copy);
}

void Variable::CopyValue(const Variable& source)
{
    if (IsShared() || &source == this)
        return;
    VariableValue value = source.mValue;
    _dword size = 0;
    if (source.mType == _TYPE_STRING)
    {
        value.mRaw = 0;
        value.mString = DuplicateText(source.mValue.mString, WideTextLength(source.mValue.mString));
    }
    else if (source.mType == _TYPE_BUFFER)
    {
        value.mRaw = 0;
        value.mBuffer = DuplicateBytes(source.mValue.mBuffer, source.mBufferSize);
        size = value.mBuffer != _null ? source.mBufferSize : 0;
    }
    ReleaseValue();
    mName.AssignString(source.mName);
    mType = source.mType;
    mValue = value;
    mBufferSize = size;
}

void Variable::SetString(StringPtr text)
{
    if (mType != _TYPE_STRING || IsShared())
        return;
    // Copy before freeing: the text may be this node's own.
    _dword length = text.Length();
    wchar_t* copy = DuplicateText(text.Get(), length);
    if (length != 0 && copy == _null)
        return;
    Memory::Free(mValue.mString);
    mValue.mRaw = 0;
    mValue.mString = copy;
}

void Variable::SetStringFromPointer(const wchar_t* text)
{
    SetString(StringPtr(text));
}

void Variable::SetBuffer(const void* data, _dword size)
{
    if (mType != _TYPE_BUFFER || IsShared())
        return;
    if (data == _null)
        size = 0;
    _byte* copy = DuplicateBytes(data, size);
    if (size != 0 && copy == _null)
        return;
    Memory::Free(mValue.mBuffer);
    mValue.mRaw = 0;
    mValue.mBuffer = copy;
    mBufferSize = size;
}

StringPtr Variable::GetString() const
{
    if (mType != _TYPE_STRING)
        return StringPtr(_null);
    return StringPtr(mValue.mString);
}

int Variable::GetInt() const
{
    switch (mType)
    {
    case _TYPE_FLOAT:  return TruncateToInt32(mValue.mFloat);
    case _TYPE_DOUBLE: return TruncateToInt32(mValue.mDouble);
    case _TYPE_STRING:
    case _TYPE_OBJECT:
    case _TYPE_TABLE:  return 0;
    default:           return mValue.mInt32;
    }
}

long long Variable::GetInt64() const
{
    switch (mType)
    {
    case _TYPE_FLOAT:  return TruncateToInt64(mValue.mFloat);
    case _TYPE_DOUBLE: return TruncateToInt64(mValue.mDouble);
    case _TYPE_STRING:
    case _TYPE_OBJECT:
    case _TYPE_TABLE:  return 0;
    default:           return mValue.mInt64;
    }
}

_qword Variable::GetUint64() const
{
    switch (mType)
    {
    case _TYPE_FLOAT:  return TruncateToUint64(mValue.mFloat);
    case _TYPE_DOUBLE: return TruncateToUint64(mValue.mDouble);
    case _TYPE_STRING:
    case _TYPE_OBJECT:
    case _TYPE_TABLE:  return 0;
    default:           return mValue.mUint64;
    }
}

double Variable::GetDouble() const
{
    switch (mType)
    {
    case _TYPE_FLOAT:  return mValue.mFloat;
    case _TYPE_DOUBLE: return mValue.mDouble;
    case _TYPE_STRING:
    case _TYPE_OBJECT:
    case _TYPE_TABLE:  return 0.0;
    default:           return mValue.mInt32;
    }
}

// sNull, restored to its empty state should a caller have written into it.
Variable& Variable::NullResult()
{
    Variable& null = sNull;
    if (null.mType != _TYPE_NONE || null.mValue.mRaw != 0 || null.mBufferSize != 0 ||
        null.mNumberKey != 0.0 || null.mHasNumberKey || null.mTemplate != _null ||
        null.mCount != _null || null.mChildren.GetLength() != 0 || null.mCallback != _null ||
        null.mName.Length() != 0)
        null.ClearNode();
    return null;
}

Variable& Variable::GetChild(int index)
{
    if (index < 0 || (_dword) index >= mChildren.GetLength())
        return NullResult();
    return *mChildren[index];
}

const Variable& Variable::GetChildConst(int index) const
{
    if (index < 0 || (_dword) index >= mChildren.GetLength())
        return NullResult();
    return *mChildren[index];
}

// Refuses (with a log line) a path that does not fit the work buffers.
bool Variable::PathFits(StringPtr path)
{
    const wchar_t* text = path.Get();
    for (_dword i = 0; i <= _MAX_PATH_LENGTH; i++)
        if (text[i] == 0)
            return true;
    LogFailure(L"[KL] Variable path longer than %d characters refused", (int) _MAX_PATH_LENGTH);
    return false;
}

bool Variable::SplitFirstComponent(StringPtr path, wchar_t* component, _dword capacity,
                                   StringPtr& rest)
{
    const wchar_t* text = path.Get();
    // The first character is never a separator.
    _dword end = text[0] != 0 ? 1 : 0;
    while (text[end] != 0 && !IsSeparator(text[end]))
        end++;
    if (end >= capacity)
        return false;
    Memory::Copy(component, text, end * sizeof(wchar_t));
    component[end] = 0;
    rest = StringPtr(text[end] == L'.' ? text + end + 1 : text + end);
    return true;
}

bool Variable::SplitLastComponent(StringPtr path, wchar_t* parent, _dword capacity,
                                  StringPtr& leaf)
{
    const wchar_t* text = path.Get();
    _dword length = WideTextLength(text);
    _dword dot = length;
    while (dot > 1 && text[dot - 1] != L'.')
        dot--;
    dot = (dot > 1) ? dot - 1 : 0;
    if (dot >= capacity)
        return false;
    Memory::Copy(parent, text, dot * sizeof(wchar_t));
    parent[dot] = 0;
    leaf = StringPtr(dot != 0 ? text + dot + 1 : text);
    return true;
}

Variable* Variable::FindChildNamed(StringPtr name)
{
    for (_dword i = 0; i < mChildren.GetLength(); i++)
        if (StringPtr(mChildren[i]->mName).Equals(name))
            return mChildren[i];
    return _null;
}

// One step of a lookup: the child, element, template member or count node
// that a component names, or null. inTemplate is set when the step went
// into the template.
Variable* Variable::StepInto(const wchar_t* component, bool* inTemplate)
{
    StringPtr name(component);
    if (IsArray() && component[0] == L'[')
    {
        _dword index = 0;
        if (ParseIndex(component, index) && index < mChildren.GetLength())
            return mChildren[index];
    }
    else
    {
        Variable* child = FindChildNamed(name);
        if (child != _null)
            return child;
    }
    if (mTemplate != _null && mTemplate->mChildren.GetLength() != 0)
    {
        Variable* member = mTemplate->FindChildNamed(name);
        if (member != _null)
        {
            if (inTemplate != _null)
                *inTemplate = _true;
            return member;
        }
    }
    if (mCount != _null && StringPtr(mCount->mName).Equals(name))
        return mCount;
    return _null;
}

// The node at a path, or null; inTemplate tells whether the way to it went
// through the template of an array.
Variable* Variable::FindNode(StringPtr path, bool& inTemplate)
{
    inTemplate = _false;
    if (!PathFits(path))
        return _null;
    wchar_t component[_MAX_PATH_LENGTH + 1];
    Variable* node = this;
    StringPtr rest = path;
    while (rest.Get()[0] != 0)
    {
        StringPtr next;
        if (!SplitFirstComponent(rest, component, _MAX_PATH_LENGTH + 1, next))
            return _null;
        node = node->StepInto(component, &inTemplate);
        if (node == _null)
            return _null;
        rest = next;
    }
    return node == &sNull ? _null : node;
}

Variable& Variable::FindSubVariable(StringPtr path)
{
    bool inTemplate = _false;
    Variable* node = FindNode(path, inTemplate);
    return node == _null ? NullResult() : *node;
}

// True when an element of an array of tables gets a new member of that
// name: it is a table without one.
bool Variable::TakesMember(const Variable& element, StringPtr name)
{
    return element.IsTable() && !element.IsArray() &&
           const_cast<Variable&>(element).FindChildNamed(name) == _null;
}

// Adds a member named name to this table, or to the template and every
// element of this array of tables; an existing member of that name is
// given unchanged.
Variable& Variable::AppendMember(StringPtr name, _dword type)
{
    Variable& subvar = *this;
    if (subvar.IsShared())
        return NullResult();
    Variable* target = this;
    if (subvar.IsArray())
    {
        TAVRO_ASSERT(subvar.mTemplate != _null);
        if (subvar.mTemplate == _null || (subvar.mType & _TYPE_BASE_MASK) != _TYPE_TABLE)
            return NullResult();
        target = subvar.mTemplate;
    }
    else if (!subvar.IsTable())
    {
        return NullResult();
    }
    Variable* existing = target->FindChildNamed(name);
    if (existing != _null)
        return *existing;
    // The lists that take a new member: the target's, and those of the
    // elements that lack it. Room and nodes are made before anything is
    // linked, so that running out of memory leaves the tree as it was.
    _dword elements = subvar.IsArray() ? mChildren.GetLength() : 0;
    Array<Variable*> fresh;
    bool ready = fresh.Grow(elements + 1) && HasRoom(target->mChildren);
    for (_dword i = 0; ready && i < elements; i++)
        if (TakesMember(*mChildren[i], name))
            ready = HasRoom(mChildren[i]->mChildren);
    for (_dword i = 0; ready && i <= elements; i++)
    {
        if (i != 0 && !TakesMember(*mChildren[i - 1], name))
            continue;
        Variable* node = NewNode(name, type);
        ready = node != _null;
        if (ready)
            fresh.Add(node);
    }
    if (!ready)
    {
        for (_dword i = 0; i < fresh.GetLength(); i++)
            delete fresh[i];
        return NullResult();
    }

    target->mChildren.Add(fresh[0]);
    _dword next = 1;
    for (_dword i = 0; i < elements; i++)
        if (TakesMember(*mChildren[i], name))
            mChildren[i]->mChildren.Add(fresh[next++]);
    return *fresh[0];
}

// The path is cut at its dots (a dot in front excepted). The deepest prefix
// that exists is the starting point; every further level is created as a
// table, the last one with the type asked for.
Variable& Variable::CreateSubVariable(StringPtr path, _dword type)
{
    if (IsShared() || !PathFits(path))
        return NullResult();
    const wchar_t* text = path.Get();
    _dword length = WideTextLength(text);
    wchar_t buffer[_MAX_PATH_LENGTH + 1];
    Memory::Copy(buffer, text, (length + 1) * sizeof(wchar_t));

    Variable* node = this;
    bool inTemplate = _false;
    _dword start = 0;
    for (_dword dot = length; dot > 1; dot--)
    {
        if (text[dot - 1] != L'.')
            continue;
        buffer[dot - 1] = 0;
        bool throughTemplate = _false;
        Variable* parent = FindNode(StringPtr(buffer), throughTemplate);
        if (parent != _null && parent->mType != _TYPE_NONE)
        {
            node = parent;
            inTemplate = throughTemplate;
            start = dot;
            break;
        }
    }

    // A member below an array's template would be missing from the elements,
    // which are copies of the template: the template's member is no parent
    // that takes members. An array with further levels to create would make
    // its first level in the template and the next ones below it.
    _dword firstEnd = (start == 0 && length != 0) ? 1 : start;
    while (firstEnd < length && text[firstEnd] != L'.')
        firstEnd++;
    bool levelsBelow = firstEnd < length;
    if (inTemplate || (node->IsArray() && levelsBelow))
    {
        ReportAssertion(L"subvar.mTemplate != _null", TAVRO_WIDE_TEXT(__FILE__), __LINE__);
        return NullResult();
    }

    for (;;)
    {
        _dword end = (start == 0 && length != 0) ? 1 : start;
        while (end < length && text[end] != L'.')
            end++;
        Memory::Copy(buffer, text + start, (end - start) * sizeof(wchar_t));
        buffer[end - start] = 0;
        bool last = end >= length;
        node = &node->AppendMember(StringPtr(buffer), last ? type : (_dword) _TYPE_TABLE);
        if (last || node->IsShared())
            return *node;
        start = end + 1;
    }
}

void Variable::AddElements(_dword count)
{
    if (count == 0 || count == 0xFFFFFFFFu || !IsArray() || IsShared())
        return;
    for (_dword i = 0; i < count; i++)
    {
        _dword index = mChildren.GetLength();
        wchar_t name[16];
        swprintf(name, 16, L"[%d]", (int) index);
        Variable* element;
        if (mTemplate != _null)
        {
            element = NewCopy(*mTemplate);
            if (element != _null)
                element->mName.AssignText(name);
        }
        else
        {
            element = NewNode(StringPtr(name), mType & _TYPE_BASE_MASK);
        }
        if (element == _null)
            return;
        if (mChildren.Add(element) == (_dword) -1)
        {
            delete element;
            return;
        }
        if (mCount != _null && (mCount->mType == _TYPE_INT32 || mCount->mType == _TYPE_UINT32))
        {
            mCount->mValue.mRaw = 0;
            mCount->mValue.mUint32 = mChildren.GetLength();
        }
    }
}

} // namespace Tavro
