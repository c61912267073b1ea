// MemBuffer: a block of bytes (a file's contents, a resource, a downloaded
// body) with an owned flag, a read cursor for little-endian fields and
// UTF-16 text, and the name of the place it came from.
//
// An owned block comes from the run time's general-purpose allocator
// (std::malloc / std::free). A maker that allocated a block the same way may
// attach it without copying and set mOwned itself; the buffer then frees it.
// A borrowed block (mOwned false) must outlive the buffer's use of it.
//
// An owned block may hold room past its bytes: Append grows it by doubling,
// so that a body taken in many small pieces costs time in proportion to its
// size, and Reserve sets the room ahead when the size is known.
#pragma once

#include "Common/Hash128.h"
#include "Common/String.h"
#include "Common/Types.h"

namespace Tavro
{

class MemBuffer
{
public:
    bool    mOwned;     // the buffer frees mData

protected:
    _dword  mSize;      // bytes in the block
    _dword  mRoom;      // bytes the block has room for (mSize when borrowed)
    _byte*  mData;      // first byte; null when there is no block
    _byte*  mCursor;    // read position, from mData up to mData + mSize
    String  mName;      // the path the contents came from

public:
    MemBuffer( );
    ~MemBuffer( );

    MemBuffer( const MemBuffer& ) = delete;
    MemBuffer& operator = ( const MemBuffer& ) = delete;

    // Frees an owned block; leaves an empty owned buffer. The name stays.
    void Clear( );

    // A new owned block of size bytes (contents undefined); 0 leaves the
    // buffer empty.
    void Create( _dword size );

    // The bytes at pointer: copied into an owned block (copy) or borrowed.
    // Size 0 leaves the data null. The buffer's own block attached without
    // copying stays as it is (the cursor goes to the start).
    void Attach( void* pointer, _dword size, bool copy );

    // Takes the other's block as it is, owned or borrowed, without copying
    // (freeing its own owned block first); the other is left empty. The
    // cursor goes to the start.
    void MoveFrom( MemBuffer& other );

    // An owned block of newSize bytes keeping the first bytes and the
    // cursor's offset (cut to the new end). Nothing happens for the same
    // size; size 0 leaves an empty buffer. False, with the buffer unchanged,
    // when the new block cannot be had.
    bool Resize( _dword newSize );

    // Appends count bytes, into the owned block's room or else into a new
    // owned block twice as large (at least as large as needed); the cursor
    // keeps its offset. False, with the buffer unchanged, when the block
    // cannot be had or the pointer is null (reported).
    bool Append( const void* pointer, _dword count );

    // An owned block with room for at least room bytes, keeping the bytes
    // and the cursor's offset. False, with the buffer unchanged, when the
    // block cannot be had (reported).
    bool Reserve( _dword room );

    // Cuts the bytes to the first size (more than there are changes
    // nothing); the cursor is cut to the new end. An owned block keeps its
    // room, so that the buffer can be filled again without allocating.
    void Truncate( _dword size );

    // Gives back the room past the bytes when it is more than an eighth of
    // them. A block the heap cannot shrink stays as it is.
    void Fit( );

    void SetName( StringPtr name );
    StringPtr GetName( ) const { return StringPtr( mName.Get( ) ); }

    _byte* GetData( ) const { return mData; }
    _dword GetSize( ) const { return mSize; }
    _dword GetRoom( ) const { return mRoom; }
    _byte* GetCursor( ) const { return mCursor; }
    _dword GetRemaining( ) const;

    // Moves the cursor to an offset from the start / by a delta; false and
    // no move when the place lies outside the block (its end is allowed).
    bool Seek( int offset );
    bool Advance( int delta );

    // Reads at the cursor and moves past what was read; on failure nothing
    // moves and the output is untouched.
    bool ReadUint32( _dword& value );
    bool ReadHash128( Hash128& value );
    bool ReadWideString( String& text, _dword count );
    bool ReadWideStringZ( String& text );

private:
    _dword CursorOffset( ) const;
    void Take( _byte* block, _dword size, _dword cursorOffset );
};

} // namespace Tavro
