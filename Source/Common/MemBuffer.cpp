// MemBuffer: a block of bytes with a read cursor.
#include "Common/MemBuffer.h"

#include <cstdlib>
#include <cstring>

#include "Common/Log.h"
#include "Common/Memory.h"

namespace Tavro
{

namespace
{

_byte* AllocateBlock( _dword size )
{
    // Taken from AllocateRuntime so that Clear and Fit can give it back with std::free, and so
    // that FailAllocations counts it.
    _byte* block = (_byte*) Memory::AllocateRuntime( size );
    if ( block == _null )
    {
        LogFailure( L"[KL] Out of memory (%u bytes)", size );
    }
    return block;
}

_dword ReadLittleEndian32( const _byte* bytes )
{
    // Assembled byte by byte, the value is the same on any machine byte order and at any alignment
    // of bytes.
    return (_dword) bytes[0] | ( (_dword) bytes[1] << 8 ) | ( (_dword) bytes[2] << 16 ) | ( (_dword) bytes[3] << 24 );
}

// Assigns count units to the text; false when the text could not take them
// (String::Assign keeps the old text when it gets no memory).
bool AssignAligned( String& text, const wchar_t* units, _dword count )
{
    // Units are counted up to the first zero or to count; "ab", zero, "c" with count 4 gives 2.
    _dword length = 0;
    while ( length < count && units[ length ] != 0 )
        length ++;
    text.Assign( StringPtr( units ), count );
    // The check succeeds only when the text holds exactly those units; an old text kept after a
    // failed Assign differs in length or bytes, so it fails the check.
    return text.Length( ) == length && Memory::Equal( text.Get( ), units, (size_t) length * 2 );
}

// Assigns count UTF-16LE units to the text. Units at an odd address are
// first copied to aligned storage. False when memory runs out.
bool AssignUnits( String& text, const _byte* units, _dword count )
{
    if ( ( (uintptr_t) units & 1 ) == 0 )
        return AssignAligned( text, (const wchar_t*) units, count );
    wchar_t local[ 256 ];
    // Up to 256 units are copied to the stack and more to the heap; 300 units need 600 bytes. The
    // callers bound count by the remaining bytes halved, so count * 2 fits.
    wchar_t* aligned = count <= 256 ? local : (wchar_t*) AllocateBlock( count * 2 );
    if ( aligned == _null )
        return false;
    std::memcpy( aligned, units, (size_t) count * 2 );
    bool assigned = AssignAligned( text, aligned, count );
    // Only the heap copy is freed, with std::free to match AllocateRuntime.
    if ( aligned != local )
        std::free( aligned );
    return assigned;
}

} // namespace

// Starting empty and owned lets the first Append or Reserve allocate without copying anything.
MemBuffer::MemBuffer( ) : mOwned( true ), mSize( 0 ), mRoom( 0 ), mData( _null ), mCursor( _null )
{
}

MemBuffer::~MemBuffer( )
{
    Clear( );
}

void MemBuffer::Clear( )
{
    // std::free accepts null, so an empty buffer clears too; the owned flag is reset to true so
    // that growing it later allocates a new block.
    if ( mOwned )
        std::free( mData );
    mOwned = true;
    mSize = 0;
    mRoom = 0;
    mData = _null;
    mCursor = _null;
}

void MemBuffer::MoveFrom( MemBuffer& other )
{
    // Without this guard, Clear would free the block before it is taken over.
    if ( &other == this )
        return;
    Clear( );
    mOwned = other.mOwned;
    // The cursor goes to the start, not to the other's cursor offset.
    mData = mCursor = other.mData;
    mSize = other.mSize;
    mRoom = other.mRoom;
    // Dropping the other's ownership first keeps its Clear from freeing the block this buffer now
    // holds.
    other.mOwned = false;
    other.Clear( );
}

_dword MemBuffer::CursorOffset( ) const
{
    return mData == _null ? 0 : (_dword) ( mCursor - mData );
}

// Replaces the block by a new owned one (null for none), freeing the old
// block when owned; the cursor goes to the offset, cut to the new end.
void MemBuffer::Take( _byte* block, _dword size, _dword cursorOffset )
{
    Clear( );
    if ( block == _null )
        return;
    mData = block;
    mSize = mRoom = size;
    // An offset past the end is cut to it: size 10 with offset 25 puts the cursor at 10.
    mCursor = block + ( cursorOffset < size ? cursorOffset : size );
}

void MemBuffer::Create( _dword size )
{
    Clear( );
    // A failed allocation reaches Take as null and leaves an empty buffer; AllocateBlock logs it.
    if ( size != 0 )
        Take( AllocateBlock( size ), size, 0 );
}

void MemBuffer::Attach( void* pointer, _dword size, bool copy )
{
    if ( size == 0 )
    {
        Clear( );
        mOwned = copy;
        return;
    }
    if ( ! copy && pointer == mData && size == mSize )
    {
        // Its own block: clearing first would free what it is to borrow.
        mCursor = mData;
        return;
    }
    // Part of its own owned block cannot be borrowed once the block is freed.
    if ( ! copy && mOwned && (_byte*) pointer >= mData && (_byte*) pointer < mData + mSize )
        copy = true;
    if ( ! copy )
    {
        Clear( );
        mOwned = false;
        mData = mCursor = (_byte*) pointer;
        mSize = mRoom = size;
        return;
    }
    // Copy before clearing: the bytes may lie in the current block.
    _byte* block = AllocateBlock( size );
    if ( block != _null )
        std::memcpy( block, pointer, size );
    // On a failed allocation Take gets null: the old block is still freed and the buffer stays
    // empty.
    Take( block, size, 0 );
}

bool MemBuffer::Resize( _dword newSize )
{
    if ( newSize == mSize )
        return true;
    if ( newSize == 0 )
    {
        Clear( );
        return true;
    }
    _byte* block = AllocateBlock( newSize );
    if ( block == _null )
        return false;
    // Growing copies only the old bytes, so the new ones are undefined; a borrowed block is copied
    // into the owned one.
    if ( mData != _null )
        std::memcpy( block, mData, newSize < mSize ? newSize : mSize );
    // CursorOffset is read before Take clears the old block; size 10 with the cursor at 8, resized
    // to 4, puts the cursor at 4.
    Take( block, newSize, CursorOffset( ) );
    return true;
}

bool MemBuffer::Append( const void* pointer, _dword count )
{
    // A count of 0 succeeds even with a null pointer.
    if ( count == 0 )
        return true;
    TAVRO_ASSERT( pointer != _null );
    if ( pointer == _null )
        return false;
    // mSize + count must fit 32 bits: a size of 0xFFFFFFF0 and a count of 0x20 are refused.
    if ( count > 0xFFFFFFFFu - mSize )
    {
        LogTrace( L"[KL] MemBuffer too large (%u + %u bytes)", mSize, count );
        return false;
    }
    // The bytes may lie in the block itself, which growing may move.
    const _byte* source = (const _byte*) pointer;
    // The source's offset is kept because Reserve may move the block; room, not size, bounds the
    // test.
    bool inside = mData != _null && source >= mData && source < mData + mRoom;
    size_t sourceOffset = inside ? (size_t) ( source - mData ) : 0;
    _dword needed = mSize + count;
    if ( ! mOwned || needed > mRoom )
    {
        // A borrowed block always gets an owned copy of exactly what is needed, since borrowed
        // bytes cannot be written past; owned room doubles, for example 100 full bytes plus 10
        // give a room of 200. The sum is 64-bit and capped at 0xFFFFFFFF.
        _qword room = mOwned ? (_qword) mRoom * 2 : 0;
        if ( room < needed )
            room = needed;
        if ( ! Reserve( room > 0xFFFFFFFFull ? 0xFFFFFFFFu : (_dword) room ) )
            return false;
    }
    if ( inside )
        source = mData + sourceOffset;
    // memmove copes with a source that overlaps the place written to.
    std::memmove( mData + mSize, source, count );
    mSize = needed;
    return true;
}

bool MemBuffer::Reserve( _dword room )
{
    if ( room < mSize )
        room = mSize;
    // Room never goes below the size; room 0 or an owned block already large enough needs no
    // allocation.
    if ( room == 0 || ( mOwned && room <= mRoom ) )
        return true;
    _dword offset = CursorOffset( );
    // An owned block is reallocated, so its bytes move with it; a borrowed block, or none, gets a
    // new block and its bytes are copied below. A failed realloc leaves the old block in place.
    _byte* block = mOwned && mData != _null ? (_byte*) Memory::ReallocateRuntime( mData, room )
                                           : AllocateBlock( room );
    if ( block == _null )
    {
        // AllocateBlock has already logged its own failure, so only the realloc path logs here.
        if ( mOwned && mData != _null )
            LogFailure( L"[KL] Out of memory (%u bytes)", room );
        return false;
    }
    if ( ! mOwned && mSize != 0 )
        std::memcpy( block, mData, mSize );
    mOwned = true;
    mData = block;
    mRoom = room;
    mCursor = block + offset;
    return true;
}

void MemBuffer::Truncate( _dword size )
{
    if ( size >= mSize )
        return;
    _dword offset = CursorOffset( );
    mSize = size;
    // A borrowed block keeps its room equal to its size.
    if ( ! mOwned )
        mRoom = size;
    mCursor = mData + ( offset < size ? offset : size );
}

void MemBuffer::Fit( )
{
    // Room past the size must exceed an eighth of the size: size 80 with room 90 stays, and room
    // 91 shrinks. A borrowed block is never touched.
    if ( ! mOwned || mData == _null || mRoom - mSize <= mSize / 8 )
        return;
    if ( mSize == 0 )
    {
        // An owned block holding no bytes is freed entirely.
        Clear( );
        return;
    }
    _dword offset = CursorOffset( );
    _byte* block = (_byte*) std::realloc( mData, mSize );
    // A failed realloc keeps the old block, so the buffer is unchanged.
    if ( block == _null )
        return;
    mData = block;
    mRoom = mSize;
    mCursor = block + offset;
}

void MemBuffer::SetName( StringPtr name )
{
    mName.AssignPtr( name );
}

_dword MemBuffer::GetRemaining( ) const
{
    return mData == _null ? 0 : mSize - CursorOffset( );
}

bool MemBuffer::Seek( int offset )
{
    // The end (offset == size) is allowed; with no block only 0 passes, and the cursor stays null.
    if ( offset < 0 || (_dword) offset > mSize )
        return false;
    mCursor = mData + offset;
    return true;
}

bool MemBuffer::Advance( int delta )
{
    // The sum is 64-bit so that it cannot wrap: a cursor at 4 with delta -8 gives -4 and is
    // refused.
    long long offset = (long long) CursorOffset( ) + delta;
    if ( offset < 0 || offset > (long long) mSize )
        return false;
    mCursor = mData + offset;
    return true;
}

bool MemBuffer::ReadUint32( _dword& value )
{
    if ( mData == _null || GetRemaining( ) < 4 )
        return false;
    value = ReadLittleEndian32( mCursor );
    mCursor += 4;
    return true;
}

bool MemBuffer::ReadHash128( Hash128& value )
{
    if ( mData == _null || GetRemaining( ) < 16 )
        return false;
    // Four little-endian words, in the order they appear.
    value = Hash128::ConstructFromWords( ReadLittleEndian32( mCursor ), ReadLittleEndian32( mCursor + 4 ),
                                         ReadLittleEndian32( mCursor + 8 ), ReadLittleEndian32( mCursor + 12 ) );
    mCursor += 16;
    return true;
}

bool MemBuffer::ReadWideString( String& text, _dword count )
{
    // Compared on the halved remainder: 2 x count may not fit 32 bits.
    if ( count > GetRemaining( ) / 2 )
        return false;
    if ( ! AssignUnits( text, mCursor, count ) )
        return false;
    mCursor += (size_t) count * 2;
    return true;
}

bool MemBuffer::ReadWideStringZ( String& text )
{
    if ( mData == _null || GetRemaining( ) == 0 )
        return false;
    const _byte* end = mData + mSize;
    // The scan goes in 2-byte steps from the cursor, so only a zero unit at an even distance
    // counts; an odd last byte is never read as part of a unit.
    for ( const _byte* unit = mCursor; end - unit >= 2; unit += 2 )
    {
        if ( unit[0] == 0 && unit[1] == 0 )
        {
            if ( ! ReadWideString( text, (_dword) ( ( unit - mCursor ) / 2 ) ) )
                return false;
            // ReadWideString has moved past the units; these 2 bytes skip the terminator. Without
            // a terminator the result is false and the cursor stays where it was.
            mCursor += 2;
            return true;
        }
    }
    return false;
}

} // namespace Tavro
