// Variable: the general value tree. A named, typed node holding one scalar,
// text, byte block, object pointer or script function reference, or a list of
// child nodes (a table of named members or an array of elements).
#pragma once

#include "Common/Types.h"
#include "Common/String.h"
#include "Common/Array.h"

namespace Tavro
{

// Node types: the low byte is the base type; _TYPE_ARRAY marks an array
// whose elements have the base type (0x106 an array of 32-bit integers, 0x180
// an array of tables).
enum VariableType : _dword
{
    _TYPE_NONE     = 0,    // nothing yet (fresh node, lookup miss)
    _TYPE_INVALID  = 1,    // marks a failed result
    _TYPE_BOOL     = 2,
    _TYPE_CHAR     = 3,    // 16-bit character code
    _TYPE_INT8     = 4,
    _TYPE_INT16    = 5,
    _TYPE_INT32    = 6,
    _TYPE_INT64    = 7,
    _TYPE_UINT8    = 8,
    _TYPE_UINT16   = 9,
    _TYPE_UINT32   = 10,
    _TYPE_UINT64   = 11,
    _TYPE_FLOAT    = 12,
    _TYPE_DOUBLE   = 13,
    _TYPE_BUFFER   = 14,   // owned byte block (mValue.mBuffer, mBufferSize)
    _TYPE_STRING   = 15,   // owned UTF-16 text; null is the empty text
    _TYPE_OBJECT   = 16,   // native object bound to scripts; not owned
    _TYPE_FUNCTION = 17,   // script registry reference; not owned
    _TYPE_TABLE    = 0x80,
    _TYPE_ARRAY    = 0x100,
    _TYPE_BASE_MASK = 0xFF,
};

class Variable;

// Notification of a node's life: reason 0 before the node is copied from,
// reason 1 when it is cleared or destroyed.
typedef void (*VariableCallback)(Variable* node, _dword reason);

// The value field: one scalar in its low bytes, the remaining bytes zero.
// Write mRaw = 0 before storing a member narrower than 8 bytes. Texts and
// byte blocks come from Memory::Allocate and are freed by the node.
union VariableValue
{
    _qword      mRaw;
    _byte       mBool;
    _word       mChar;
    signed char mInt8;
    short       mInt16;
    int         mInt32;
    long long   mInt64;
    _byte       mUint8;
    _word       mUint16;
    _dword      mUint32;
    _qword      mUint64;
    float       mFloat;
    double      mDouble;
    _byte*      mBuffer;
    wchar_t*    mString;
    void*       mObject;
    int         mFunction;
};

class Variable
{
public:
    // The longest path the lookups accept, in UTF-16 units (the splitters'
    // work buffers hold one more for the terminator).
    enum { _MAX_PATH_LENGTH = 1023 };

    String          mName;
    _dword          mType;
    VariableValue   mValue;
    _dword          mBufferSize;    // bytes in mValue.mBuffer (_TYPE_BUFFER)
    double          mNumberKey;
    bool            mHasNumberKey;
    Variable*       mTemplate;      // arrays of tables: one element's shape
    Variable*       mCount;         // arrays: the count node "#"
    Array<Variable*> mChildren;     // made with new, owned by this node
    VariableCallback mCallback;

    // The shared empty result of every lookup that misses, and the failure
    // result of running a script file. Writes into them are refused.
    static Variable sNull;
    static Variable sInvalid;

    Variable();
    Variable(StringPtr name, _dword type);
    explicit Variable(bool value);
    Variable(const Variable& other);
    ~Variable();

    Variable& operator=(const Variable& other);

    void Clear();
    void Reset(StringPtr name, _dword type);
    void Assign(const Variable& source);
    void CopyValue(const Variable& source);

    void SetString(StringPtr text);
    void SetStringFromPointer(const wchar_t* text);
    void SetBuffer(const void* data, _dword size);

    StringPtr GetString() const;
    int GetInt() const;
    long long GetInt64() const;
    _qword GetUint64() const;
    double GetDouble() const;

    bool IsArray() const { return (mType & _TYPE_ARRAY) != 0; }
    bool IsTable() const { return (mType & _TYPE_BASE_MASK) == _TYPE_TABLE; }
    // True for sNull and sInvalid, which no operation changes.
    bool IsShared() const { return this == &sNull || this == &sInvalid; }

    Variable& GetChild(int index);
    const Variable& GetChildConst(int index) const;

    Variable& FindSubVariable(StringPtr path);
    Variable& CreateSubVariable(StringPtr path, _dword type);
    void AddElements(_dword count);

    // Path splitters over a work buffer of capacity units. The first splits
    // off the leading component (rest points into path); the second splits
    // at the last '.' (leaf points into path). Both return false when the
    // piece they copy does not fit the buffer.
    static bool SplitFirstComponent(StringPtr path, wchar_t* component, _dword capacity,
                                    StringPtr& rest);
    static bool SplitLastComponent(StringPtr path, wchar_t* parent, _dword capacity,
                                   StringPtr& leaf);

private:
    void InitEmpty();
    void MakeArrayParts();
    void ReleaseValue();
    void DestroyParts();
    void ClearNode();
    void CopyTree(const Variable& source);
    void TakeOver(Variable& other);
    Variable* FindChildNamed(StringPtr name);
    Variable& AppendMember(StringPtr name, _dword type);
    static bool TakesMember(const Variable& element, StringPtr name);
    Variable* StepInto(const wchar_t* component, bool* inTemplate = _null);
    Variable* FindNode(StringPtr path, bool& inTemplate);

    static Variable& NullResult();
    static bool PathFits(StringPtr path);
};

} // namespace Tavro
