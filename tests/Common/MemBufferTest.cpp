// MemBuffer: filling, cursor moves and typed reads.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Common/MemBuffer.h"
#include "Support/FailingAllocations.h"
#include "Support/LogCapture.h"
#include "Support/WideText.h"

using namespace Tavro;
using TavroTest::Text;

namespace
{

// Gives the cursor's distance in bytes from the start of the block. An empty buffer has a null
// cursor and null data, so its offset is 0.
_dword Offset( const MemBuffer& buffer )
{
    return (_dword) ( buffer.GetCursor( ) - buffer.GetData( ) );
}

// A buffer holding a copy of the given bytes with the cursor at 'at'.
void Fill( MemBuffer& buffer, const void* bytes, _dword size, int at = 0 )
{
    // Attach with copy set gives the buffer a private owned copy, so the caller's array can change
    // or go out of scope afterwards. ASSERT_TRUE inside this void helper ends only the helper on
    // failure, and the calling test goes on.
    buffer.Attach( const_cast< void* >( bytes ), size, true );
    ASSERT_TRUE( buffer.Seek( at ) );
}

} // namespace

// A default buffer has no block and still counts as owned. Seeking to 0 and advancing by 0
// succeed, because the empty end is a valid position. Every move or read past that end fails, and
// a failed read leaves its output as it was, so value stays 7.
TEST( MemBuffer, NewBufferIsEmptyAndOwned )
{
    MemBuffer buffer;
    EXPECT_TRUE( buffer.mOwned );
    EXPECT_EQ( buffer.GetData( ), nullptr );
    EXPECT_EQ( buffer.GetSize( ), 0u );
    EXPECT_EQ( buffer.GetRemaining( ), 0u );
    EXPECT_TRUE( buffer.Seek( 0 ) );
    EXPECT_EQ( buffer.GetCursor( ), nullptr );
    EXPECT_TRUE( buffer.Advance( 0 ) );
    EXPECT_FALSE( buffer.Advance( 1 ) );
    _dword value = 7;
    EXPECT_FALSE( buffer.ReadUint32( value ) );
    EXPECT_EQ( value, 7u );
    String text;
    EXPECT_FALSE( buffer.ReadWideStringZ( text ) );
}

TEST( MemBuffer, CreateAndClear )
{
    MemBuffer buffer;
    // The name set here must survive both Create calls and the Clear below.
    buffer.SetName( L"c:\\from\\here.bin" );
    buffer.Create( 10 );
    EXPECT_NE( buffer.GetData( ), nullptr );
    EXPECT_EQ( buffer.GetSize( ), 10u );
    EXPECT_EQ( buffer.GetRemaining( ), 10u );
    EXPECT_EQ( buffer.GetCursor( ), buffer.GetData( ) );

    // Create(0) gives up the 10-byte block instead of keeping an empty one: data and cursor both
    // become null, while the owned flag stays set.
    buffer.Create( 0 );
    EXPECT_EQ( buffer.GetData( ), nullptr );
    EXPECT_EQ( buffer.GetCursor( ), nullptr );
    EXPECT_TRUE( buffer.mOwned );

    // Clear resets the contents, but the name is not part of what it resets.
    buffer.Clear( );
    EXPECT_EQ( std::wstring( buffer.GetName( ).Get( ) ), L"c:\\from\\here.bin" );
}

// With copy false, Attach only points at the caller's array and leaves the owned flag clear.
// Destroying that buffer at the closing brace must not free or touch the array. With copy true,
// the buffer takes its own copy, so a later write to bytes[0] does not show in it.
TEST( MemBuffer, AttachBorrowsOrCopies )
{
    _byte bytes[8] = { 1, 2, 3, 4, 5, 6, 7, 8 };
    {
        MemBuffer borrowed;
        borrowed.Attach( bytes, 8, false );
        EXPECT_FALSE( borrowed.mOwned );
        EXPECT_EQ( borrowed.GetData( ), bytes );
    }
    EXPECT_EQ( bytes[0], 1 );       // the borrowed block was left alone

    MemBuffer copied;
    copied.Attach( bytes, 8, true );
    EXPECT_TRUE( copied.mOwned );
    EXPECT_NE( copied.GetData( ), bytes );
    bytes[0] = 99;
    EXPECT_EQ( copied.GetData( )[0], 1 );

    // Attaching zero bytes without copying drops the owned copy and leaves null data, even though
    // a real pointer was passed in.
    copied.Attach( bytes, 0, false );
    EXPECT_EQ( copied.GetData( ), nullptr );
    EXPECT_FALSE( copied.mOwned );
}

TEST( MemBuffer, AttachCopyOfItsOwnBytes )
{
    const char text[] = "abcdef";
    MemBuffer buffer;
    Fill( buffer, text, 6 );
    // The source range lies inside the buffer's current block. The expected "cde" shows the three
    // bytes are read from the old block before that block is replaced.
    buffer.Attach( buffer.GetData( ) + 2, 3, true );
    ASSERT_EQ( buffer.GetSize( ), 3u );
    EXPECT_EQ( std::memcmp( buffer.GetData( ), "cde", 3 ), 0 );
}

// The first byte is the lowest: 78 56 34 12 reads as 0x12345678. Reads are all or nothing. With
// only 2 bytes left, the second read fails, value keeps 5, and the cursor stays at offset 4
// instead of using up the tail.
TEST( MemBuffer, ReadUint32IsLittleEndianAndAllOrNothing )
{
    const _byte bytes[6] = { 0x78, 0x56, 0x34, 0x12, 0xAA, 0xBB };
    MemBuffer buffer;
    Fill( buffer, bytes, 6 );
    _dword value = 0;
    EXPECT_TRUE( buffer.ReadUint32( value ) );
    EXPECT_EQ( value, 0x12345678u );
    EXPECT_EQ( buffer.GetRemaining( ), 2u );
    value = 5;
    EXPECT_FALSE( buffer.ReadUint32( value ) );
    EXPECT_EQ( value, 5u );
    EXPECT_EQ( Offset( buffer ), 4u );
}

TEST( MemBuffer, ReadHash128TakesFourLittleEndianWords )
{
    _byte bytes[17];
    for ( int i = 0; i < 17; i ++ )
        bytes[i] = (_byte) i;
    MemBuffer buffer;
    // The read starts at offset 1 over bytes 0..16, so exactly 16 bytes are left. They form four
    // little-endian words: bytes 1..4 give 0x04030201, and so on up to bytes 13..16, which give
    // 0x100F0E0D.
    Fill( buffer, bytes, 17, 1 );
    Hash128 value;
    ASSERT_TRUE( buffer.ReadHash128( value ) );
    EXPECT_TRUE( value.Equals( Hash128::ConstructFromWords( 0x04030201, 0x08070605, 0x0C0B0A09, 0x100F0E0D ) ) );
    EXPECT_EQ( buffer.GetRemaining( ), 0u );

    // 15 bytes are one short of a hash. The read fails without moving the cursor from 0.
    Fill( buffer, bytes, 15 );
    EXPECT_FALSE( buffer.ReadHash128( value ) );
    EXPECT_EQ( Offset( buffer ), 0u );
}

TEST( MemBuffer, SeekAndAdvanceStayInsideTheBlock )
{
    // Each case gives a start offset, whether to Seek (absolute) or Advance (relative), the move,
    // the expected result and the final offset. A refused move leaves the cursor at its start.
    // Examples: start 2, advance -4 would land at -2 and is refused. Start 2, advance 8 lands
    // exactly on the end (10) and is allowed. INT_MAX and INT_MIN from 5 must be refused and must
    // not wrap into the block.
    struct Case { int start; bool seek; int move; bool moved; _dword end; } cases[] = {
        { 0, true, 10, true, 10 },          // the end itself is allowed
        { 0, true, 11, false, 0 },
        { 3, true, -1, false, 3 },
        { 4, false, -4, true, 0 },
        { 2, false, -4, false, 2 },
        { 2, false, 8, true, 10 },
        { 2, false, 9, false, 2 },
        { 5, false, INT_MAX, false, 5 },
        { 5, false, INT_MIN, false, 5 },
    };
    _byte bytes[10] = { 0 };
    for ( const Case& c : cases )
    {
        // A fresh buffer for each case, so no case inherits a cursor from the one before.
        MemBuffer buffer;
        Fill( buffer, bytes, 10, c.start );
        bool result = c.seek ? buffer.Seek( c.move ) : buffer.Advance( c.move );
        EXPECT_EQ( result, c.moved ) << c.start << ( c.seek ? " seek " : " advance " ) << c.move;
        EXPECT_EQ( Offset( buffer ), c.end ) << c.start << ( c.seek ? " seek " : " advance " ) << c.move;
    }

    MemBuffer buffer;
    Fill( buffer, bytes, 10 );
    // Seeking to exactly the size is allowed and leaves nothing to read.
    EXPECT_TRUE( buffer.Seek( 10 ) );
    EXPECT_EQ( buffer.GetRemaining( ), 0u );
}

TEST( MemBuffer, ResizeKeepsBytesAndCursorOffset )
{
    const char text[] = "0123456789";
    MemBuffer buffer;
    Fill( buffer, text, 10, 8 );
    // Shrinking from 10 to 5 bytes with the cursor at 8 keeps the first five bytes and pulls the
    // cursor back to the new end, 5.
    buffer.Resize( 5 );
    EXPECT_EQ( buffer.GetSize( ), 5u );
    EXPECT_EQ( std::memcmp( buffer.GetData( ), "01234", 5 ), 0 );
    EXPECT_EQ( Offset( buffer ), 5u );

    Fill( buffer, text, 10, 8 );
    // Growing from 10 to 20 keeps the ten bytes and the cursor at 8. The test does not check the
    // added bytes.
    buffer.Resize( 20 );
    EXPECT_EQ( buffer.GetSize( ), 20u );
    EXPECT_EQ( std::memcmp( buffer.GetData( ), text, 10 ), 0 );
    EXPECT_EQ( Offset( buffer ), 8u );
}

TEST( MemBuffer, ResizeOfABorrowedBlock )
{
    char bytes[4] = { 'a', 'b', 'c', 'd' };
    MemBuffer buffer;
    buffer.Attach( bytes, 4, false );
    // Resizing a borrowed block to its own size changes nothing: no copy is made, and the flag
    // stays clear.
    buffer.Resize( 4 );
    EXPECT_FALSE( buffer.mOwned );
    EXPECT_EQ( buffer.GetData( ), (_byte*) bytes );

    // Growing a borrowed block switches to an owned copy holding the four old bytes. The caller's
    // array is never grown or written.
    buffer.Resize( 6 );
    EXPECT_TRUE( buffer.mOwned );
    EXPECT_NE( buffer.GetData( ), (_byte*) bytes );
    EXPECT_EQ( std::memcmp( buffer.GetData( ), "abcd", 4 ), 0 );

    buffer.Attach( bytes, 4, false );
    // Resizing a borrowed block to zero must not write to the caller's array.
    buffer.Resize( 0 );
    EXPECT_EQ( std::memcmp( bytes, "abcd", 4 ), 0 );
}

TEST( MemBuffer, ResizeToZeroLeavesAnEmptyBuffer )
{
    MemBuffer buffer;
    buffer.Create( 8 );
    // The cursor is moved to 3 first, so the checks below show that Resize(0) also clears the
    // cursor.
    buffer.Advance( 3 );
    // After this resize, data and cursor are null and the sizes are 0, while the owned flag stays
    // set. Resize(4) can then allocate from nothing with the cursor at the start.
    buffer.Resize( 0 );
    EXPECT_EQ( buffer.GetData( ), nullptr );
    EXPECT_EQ( buffer.GetCursor( ), nullptr );
    EXPECT_EQ( buffer.GetSize( ), 0u );
    EXPECT_EQ( buffer.GetRemaining( ), 0u );
    EXPECT_TRUE( buffer.mOwned );

    // Empty again: growing works from nothing.
    buffer.Resize( 4 );
    EXPECT_EQ( buffer.GetSize( ), 4u );
    EXPECT_EQ( buffer.GetCursor( ), buffer.GetData( ) );
}

TEST( MemBuffer, AppendKeepsTheCursor )
{
    MemBuffer buffer;
    Fill( buffer, "abcd", 4, 1 );
    // Append always writes after the last byte, whatever the cursor's position. The cursor keeps
    // its offset of 1.
    buffer.Append( "xyz", 3 );
    ASSERT_EQ( buffer.GetSize( ), 7u );
    EXPECT_EQ( std::memcmp( buffer.GetData( ), "abcdxyz", 7 ), 0 );
    EXPECT_EQ( Offset( buffer ), 1u );

    _byte* before = buffer.GetData( );
    // A zero-length append returns without reallocating, so the block address stays the same.
    buffer.Append( "q", 0 );
    EXPECT_EQ( buffer.GetData( ), before );

    MemBuffer empty;
    // Appending to an empty buffer allocates an owned block, with the cursor at its start.
    empty.Append( "hi", 2 );
    EXPECT_EQ( empty.GetSize( ), 2u );
    EXPECT_EQ( empty.GetCursor( ), empty.GetData( ) );
    EXPECT_TRUE( empty.mOwned );
}

// Appended in many small pieces, the block grows by doubling: the bytes move
// only a few times, and room the block has is filled where it lies.
TEST( MemBuffer, AppendGrowsByDoublingAndFillsTheRoomInPlace )
{
    MemBuffer buffer;
    int moves = 0;
    const _byte* block = nullptr;
    std::string expected;
    // There are 4096 one-byte appends. A move is counted each time the block address changes from
    // the one seen after the previous append.
    for ( int i = 0; i < 4096; i++ )
    {
        char piece = (char) ( 'a' + i % 26 );
        ASSERT_TRUE( buffer.Append( &piece, 1 ) );
        expected += piece;
        if ( buffer.GetData( ) != block )
            moves++;
        block = buffer.GetData( );
        // Room is the allocated capacity, and it is never less than the used size.
        ASSERT_GE( buffer.GetRoom( ), buffer.GetSize( ) );
    }
    // If room doubled from one byte, the blocks would be 1, 2, 4, ..., 4096 bytes, which is 13
    // blocks. That is the bound allowed here.
    EXPECT_LE( moves, 13 );
    ASSERT_EQ( buffer.GetSize( ), 4096u );
    EXPECT_EQ( std::memcmp( buffer.GetData( ), expected.data( ), 4096 ), 0 );

    // Bytes of the block itself are appended right even when it moves.
    MemBuffer self;
    // Fill copies exactly four bytes, so room equals size, and the append below must move the
    // block.
    Fill( self, "abcd", 4 );
    ASSERT_EQ( self.GetRoom( ), 4u );
    // The source points into the very block that the append replaces. The expected "abcdbcd"
    // requires the three bytes to be taken before the old block goes.
    EXPECT_TRUE( self.Append( self.GetData( ) + 1, 3 ) );
    EXPECT_EQ( std::string( (const char*) self.GetData( ), self.GetSize( ) ), "abcdbcd" );
}

// Reserve makes room ahead, keeping the bytes and the cursor; a borrowed
// block is copied into an owned one and never written. Truncate keeps the
// block and its room; Fit gives back room of more than an eighth.
TEST( MemBuffer, ReserveTruncateAndFitKeepTheBytes )
{
    char borrowed[4] = { 'w', 'x', 'y', 'z' };
    MemBuffer buffer;
    buffer.Attach( borrowed, 4, false );
    buffer.Seek( 3 );
    // Reserving on a borrowed block copies it into an owned block of room 100. The cursor stays at
    // offset 3, and the four bytes are kept.
    ASSERT_TRUE( buffer.Reserve( 100 ) );
    EXPECT_TRUE( buffer.mOwned );
    EXPECT_NE( buffer.GetData( ), (_byte*) borrowed );
    EXPECT_EQ( buffer.GetRoom( ), 100u );
    EXPECT_EQ( Offset( buffer ), 3u );
    EXPECT_EQ( std::memcmp( buffer.GetData( ), "wxyz", 4 ), 0 );
    // Less room than it has, or than its bytes, changes nothing.
    _byte* block = buffer.GetData( );
    // A request below the current room returns true and keeps the same block and the same room.
    EXPECT_TRUE( buffer.Reserve( 2 ) );
    EXPECT_EQ( buffer.GetData( ), block );
    EXPECT_EQ( buffer.GetRoom( ), 100u );
    // A one-byte append fits in the reserved room, so the block does not move.
    EXPECT_TRUE( buffer.Append( "!", 1 ) );
    EXPECT_EQ( buffer.GetData( ), block );

    // Truncate shrinks the used size to 2 and pulls the cursor from 3 back to the new end. The
    // block and its room of 100 stay.
    buffer.Truncate( 2 );
    EXPECT_EQ( buffer.GetSize( ), 2u );
    EXPECT_EQ( Offset( buffer ), 2u );
    EXPECT_EQ( buffer.GetData( ), block );
    EXPECT_EQ( buffer.GetRoom( ), 100u );
    // Truncate never grows: asking for 50 when only 2 bytes are used leaves the size at 2.
    buffer.Truncate( 50 );
    EXPECT_EQ( buffer.GetSize( ), 2u );

    // 98 of the 100 bytes of room are spare, well over an eighth, so Fit shrinks the room to the 2
    // bytes in use. The bytes and the cursor are kept, and the borrowed array still reads "wxyz".
    buffer.Fit( );
    EXPECT_EQ( buffer.GetRoom( ), 2u );
    EXPECT_EQ( std::memcmp( buffer.GetData( ), "wx", 2 ), 0 );
    EXPECT_EQ( Offset( buffer ), 2u );
    EXPECT_EQ( std::memcmp( borrowed, "wxyz", 4 ), 0 );

    // Emptied, an owned block still serves; fitted, it goes.
    buffer.Truncate( 0 );
    EXPECT_NE( buffer.GetData( ), nullptr );
    EXPECT_EQ( buffer.GetRemaining( ), 0u );
    // After truncating to zero, all of the room is spare, so Fit frees the block entirely.
    buffer.Fit( );
    EXPECT_EQ( buffer.GetData( ), nullptr );
    EXPECT_EQ( buffer.GetRoom( ), 0u );
}

// The cursor can serve as a write position. Resize grows the block by 5 while keeping the cursor
// at offset 2. Each piece is then copied at the cursor and stepped over with Advance.
TEST( MemBuffer, JoiningBlocksThroughTheCursor )
{
    MemBuffer target;
    Fill( target, "ab", 2, 2 );
    const char* blocks[] = { "cde", "fg" };
    target.Resize( target.GetSize( ) + 5 );
    for ( const char* block : blocks )
    {
        std::memcpy( target.GetCursor( ), block, std::strlen( block ) );
        EXPECT_TRUE( target.Advance( (int) std::strlen( block ) ) );
    }
    EXPECT_EQ( std::memcmp( target.GetData( ), "abcdefg", 7 ), 0 );
    // 2 + 3 + 2 = 7 bytes end exactly at the new size, so nothing remains.
    EXPECT_EQ( target.GetRemaining( ), 0u );
}

TEST( MemBuffer, ReadWideStringZ )
{
    // Each case gives the raw bytes, the start offset, whether the read succeeds, the expected
    // text and the final offset. Units are 16-bit little-endian and are read up to a zero unit. On
    // success, the cursor moves past that terminator. Example: "A\0B\0\0\0" from 0 yields "AB" and
    // ends at 6. Every failing case leaves the earlier "old" text and the cursor unchanged.
    struct Case { std::string bytes; int start; bool read; const wchar_t* text; _dword end; } cases[] = {
        { std::string( "A\0B\0\0\0", 6 ), 0, true, L"AB", 6 },
        { std::string( "A\0B\0", 4 ), 0, false, L"old", 0 },
        { std::string( "\0\0", 2 ), 0, true, L"", 2 },
        { std::string( "A\0\0", 3 ), 2, false, L"old", 2 },   // a single odd byte left
        { std::string( "xA\0\0\0", 5 ), 1, true, L"A", 5 },   // units at an odd address
        { std::string( "A\0\0", 3 ), 0, false, L"old", 0 },   // the zero must be a whole unit
        { std::string( "A\0", 2 ), 2, false, L"old", 2 },     // at the end
    };
    for ( const Case& c : cases )
    {
        MemBuffer buffer;
        // A fresh buffer holds a copy of each case's bytes, with the cursor at the case's start.
        Fill( buffer, c.bytes.data( ), (_dword) c.bytes.size( ), c.start );
        String text;
        // The text is preset so that the test can see whether a failed read overwrote it.
        text.AssignText( L"old" );
        EXPECT_EQ( buffer.ReadWideStringZ( text ), c.read ) << c.bytes.size( ) << "@" << c.start;
        EXPECT_EQ( Text( text ), c.text ) << c.bytes.size( ) << "@" << c.start;
        EXPECT_EQ( Offset( buffer ), c.end ) << c.bytes.size( ) << "@" << c.start;
    }
}

TEST( MemBuffer, ReadWideStringChecksTheCountWithoutOverflow )
{
    const char bytes[] = "x\0y\0z\0";
    // Each case gives the count of 16-bit units asked for. The read needs twice that many bytes
    // from the cursor, and it fails as a whole: the text stays "old" and the cursor stays at 0.
    // Only 6 bytes are present, so 3 units is the largest count that succeeds.
    struct Case { _dword count; bool read; const wchar_t* text; _dword end; } cases[] = {
        { 0, true, L"", 0 },
        { 2, true, L"xy", 4 },
        { 3, true, L"xyz", 6 },
        { 4, false, L"old", 0 },
        { 0x80000000u, false, L"old", 0 },      // 2 x count wraps to 0
        { 0x80000001u, false, L"old", 0 },      // 2 x count wraps to 2
        { 0xFFFFFFFFu, false, L"old", 0 },
    };
    for ( const Case& c : cases )
    {
        MemBuffer buffer;
        Fill( buffer, bytes, 6 );
        String text;
        text.AssignText( L"old" );
        EXPECT_EQ( buffer.ReadWideString( text, c.count ), c.read ) << c.count;
        EXPECT_EQ( Text( text ), c.text ) << c.count;
        EXPECT_EQ( Offset( buffer ), c.end ) << c.count;
    }

    // Units at an odd address are read as they stand.
    MemBuffer odd;
    // The read starts at offset 1, so every unit spans an odd address.
    Fill( odd, "-a\0b\0", 5, 1 );
    String text;
    EXPECT_TRUE( odd.ReadWideString( text, 2 ) );
    EXPECT_EQ( Text( text ), L"ab" );

    // There are 300 units from 0x4E00 upward, each stored low byte first after one leading pad
    // byte. That is 600 bytes read from the odd offset 1, and it must use up the whole buffer.
    std::string longBytes = "-";
    std::wstring expected;
    for ( int i = 0; i < 300; i ++ )
    {
        wchar_t unit = (wchar_t) ( 0x4E00 + i );
        expected += unit;
        longBytes += (char) ( unit & 0xFF );
        longBytes += (char) ( unit >> 8 );
    }
    Fill( odd, longBytes.data( ), (_dword) longBytes.size( ), 1 );
    EXPECT_TRUE( odd.ReadWideString( text, 300 ) );
    EXPECT_EQ( Text( text ), expected );
    EXPECT_EQ( odd.GetRemaining( ), 0u );
}

TEST( MemBuffer, AttachingItsOwnBlockWithoutCopyingKeepsIt )
{
    const char text[] = "abcdef";
    MemBuffer buffer;
    Fill( buffer, text, 6, 4 );
    _byte* block = buffer.GetData( );
    // Attaching the buffer's own block without copying keeps it as it is. The buffer does not
    // release what it now points at, and the cursor moves back from 4 to 0.
    buffer.Attach( block, 6, false );
    EXPECT_EQ( buffer.GetData( ), block );
    EXPECT_TRUE( buffer.mOwned );               // still freed by the buffer, once
    EXPECT_EQ( Offset( buffer ), 0u );
    ASSERT_EQ( buffer.GetSize( ), 6u );
    EXPECT_EQ( std::memcmp( buffer.GetData( ), "abcdef", 6 ), 0 );

    // A part of its own block is copied before the block goes.
    buffer.Attach( block + 2, 3, false );
    ASSERT_EQ( buffer.GetSize( ), 3u );
    EXPECT_EQ( std::memcmp( buffer.GetData( ), "cde", 3 ), 0 );
}

TEST( MemBuffer, TextReadsWithoutMemoryFailAndKeepTheCursor )
{
    const char bytes[] = "w\0x\0y\0z\0\0\0";
    // The capture takes the messages that the failed allocations log.
    LogCapture log;
    for ( int odd = 0; odd < 2; odd ++ )
    {
        // Run 0 reads from an even address. Run 1 puts one blank before the data and reads from an
        // odd address.
        std::string placed = std::string( odd, ' ' ) + std::string( bytes, 10 );
        MemBuffer buffer;
        Fill( buffer, placed.data( ), (_dword) placed.size( ), odd );
        String text;
        text.AssignText( L"old" );
        {
            FailingAllocations failing;
            // Both reads need memory for the text, and both fail without partial results.
            EXPECT_FALSE( buffer.ReadWideString( text, 4 ) ) << odd;
            EXPECT_FALSE( buffer.ReadWideStringZ( text ) ) << odd;
        }
        // After the failed reads, the text keeps "old" and the cursor has not moved from its
        // start.
        EXPECT_EQ( Text( text ), L"old" ) << odd;
        EXPECT_EQ( Offset( buffer ), (_dword) odd ) << odd;

        // With allocations working again, the same bytes give "wxyz". The cursor moves over four
        // units plus the zero unit, which is 10 bytes.
        EXPECT_TRUE( buffer.ReadWideStringZ( text ) ) << odd;
        EXPECT_EQ( Text( text ), L"wxyz" ) << odd;
        EXPECT_EQ( Offset( buffer ), (_dword) odd + 10 ) << odd;
    }
}

TEST( MemBuffer, ResizeAndAppendReportWhatTheyCouldNotDo )
{
    LogCapture log;
    MemBuffer buffer;
    Fill( buffer, "abcd", 4, 2 );
    {
        FailingAllocations failing;
        // Each call that needs a new block fails. The checks below show that the buffer kept its
        // room, size, cursor and bytes.
        EXPECT_FALSE( buffer.Resize( 8 ) );
        EXPECT_FALSE( buffer.Append( "ef", 2 ) );
        EXPECT_FALSE( buffer.Reserve( 64 ) );
    }
    EXPECT_EQ( buffer.GetRoom( ), 4u );
    EXPECT_EQ( buffer.GetSize( ), 4u );
    EXPECT_EQ( Offset( buffer ), 2u );
    EXPECT_EQ( std::memcmp( buffer.GetData( ), "abcd", 4 ), 0 );

    // A null source with a nonzero length is refused and logged as an assertion, and the size does
    // not change.
    EXPECT_FALSE( buffer.Append( nullptr, 3 ) );
    EXPECT_TRUE( log.ErrorContains( L"Assertion Failed : pointer != _null" ) );
    EXPECT_EQ( buffer.GetSize( ), 4u );

    // A null source with zero length is accepted as doing nothing.
    EXPECT_TRUE( buffer.Append( nullptr, 0 ) );
    EXPECT_TRUE( buffer.Append( "ef", 2 ) );
    EXPECT_TRUE( buffer.Resize( 8 ) );
    // The second Resize to the current size succeeds without changing anything.
    EXPECT_TRUE( buffer.Resize( 8 ) );
    EXPECT_EQ( std::memcmp( buffer.GetData( ), "abcdef", 6 ), 0 );
    EXPECT_EQ( Offset( buffer ), 2u );
}

// A moved block keeps its owner flag and leaves the source empty: an owned
// block is freed once, by its new holder; a borrowed one never.
TEST( MemBuffer, MoveFromHandsOverTheBlockAsItIs )
{
    MemBuffer source;
    source.Create( 16 );
    std::memset( source.GetData( ), 7, 16 );
    _byte* block = source.GetData( );
    MemBuffer target;
    target.Create( 4 );
    // The target takes the source's block, size and owned flag. Its cursor ends at the block's
    // start, where the source cursor was. The source is left empty.
    target.MoveFrom( source );
    EXPECT_EQ( target.GetData( ), block );
    EXPECT_EQ( target.GetSize( ), 16u );
    EXPECT_TRUE( target.mOwned );
    EXPECT_EQ( target.GetCursor( ), block );
    EXPECT_EQ( source.GetData( ), nullptr );
    EXPECT_EQ( source.GetSize( ), 0u );

    char kept[8] = { 1, 2, 3, 4, 5, 6, 7, 8 };
    source.Attach( kept, sizeof( kept ), false );
    // A borrowed block stays borrowed after the move, so its new holder never frees it.
    target.MoveFrom( source );
    EXPECT_EQ( target.GetData( ), (_byte*) kept );
    EXPECT_FALSE( target.mOwned );
    // Moving a buffer into itself must leave its block in place.
    target.MoveFrom( target );
    EXPECT_EQ( target.GetData( ), (_byte*) kept );
    // Clearing a borrowed block must leave the caller's array untouched.
    target.Clear( );
    EXPECT_EQ( kept[0], 1 );
}
