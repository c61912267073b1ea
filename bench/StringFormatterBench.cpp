// Path and format functions: a typical log line and path canonicalisation.
#include <benchmark/benchmark.h>

#include "Common/Path.h"
#include "Common/StringFormatter.h"

namespace
{

using namespace Tavro;

void BM_FormatLogLine( benchmark::State& state )
{
    for ( auto _ : state )
    {
        // The arguments match the conversions in order: %ls the wide address, %d 12 and 40, %u
        // 65536, %.1f 812.5 and %.8x the hex constant, so one call covers string, signed,
        // unsigned, fixed-point and hex formatting.
        String line = StringFormatter::Format( L"[DL] Download '%ls' chunk %d/%d done (%u bytes, %.1f KB/s) md5 %.8x",
                                               L"http://res.example/data/ui/skin/main-window.png", 12, 40, 65536u,
                                               812.5, 0xDEADBEEFu );
        // DoNotOptimize keeps the compiler from dropping the unused result, so the formatting
        // stays in the timed loop.
        benchmark::DoNotOptimize( line );
    }
}
BENCHMARK( BM_FormatLogLine );

void BM_FormatIntoLogLine( benchmark::State& state )
{
    // Declared outside the loop so every iteration reuses one block; the size passed below must
    // match its 1024 characters.
    wchar_t buffer[ 1024 ];
    for ( auto _ : state )
    {
        StringPtr line = StringFormatter::FormatInto( buffer, 1024, L"[RM] Open archive '%ls' (type %d, %u entries)",
                                                      L"c:\\games\\tavro\\data\\pack01.dat", 2, 4096u );
        benchmark::DoNotOptimize( line );
    }
}
BENCHMARK( BM_FormatIntoLogLine );

void BM_MakeCanonicalPath( benchmark::State& state )
{
    wchar_t buffer[ 1024 ];
    for ( auto _ : state )
    {
        // The input mixes backslashes with slashes and holds "." and ".." segments, so each pass
        // takes those cases.
        wchar_t* path = Path::MakeCanonicalPath( buffer, 1024,
            L"C:\\Games\\Tavro\\Data/UI/./Skin/../Skin/Buttons/Close-Hover.PNG" );
        benchmark::DoNotOptimize( path );
    }
}
BENCHMARK( BM_MakeCanonicalPath );

void BM_CombinePathConfined( benchmark::State& state )
{
    wchar_t buffer[ 1024 ];
    for ( auto _ : state )
    {
        // The base uses backslashes, the relative part forward slashes and lower case.
        wchar_t* path = Path::CombinePathConfined( buffer, 1024, L"C:\\Games\\Tavro\\Data",
                                                              L"ui/skin/buttons/close-hover.png" );
        benchmark::DoNotOptimize( path );
    }
}
BENCHMARK( BM_CombinePathConfined );

} // namespace
