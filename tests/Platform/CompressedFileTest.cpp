/*
 * Checks how compressed files are recognized and unpacked in place, inside a scratch folder that
 * each test starts from. The Compressed helper runs plain bytes through
 * Compression::CompressBuffer and returns the packed bytes. Each test writes those bytes, or a cut
 * or altered copy of them, to a file. It then checks the detection result, the restored contents,
 * and that only the target file is left in the folder.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Common/Compression.h"
#include "Common/MemBuffer.h"
#include "Platform/FileSystem.h"
#include "Platform/ScratchFolder.h"

using namespace Tavro;
using namespace TavroTest;

namespace
{

// Fixture that supplies At() for paths and Entries() for listing the scratch folder.
class CompressedFileTest : public ScratchTest
{
};

// Compresses with the given method, where 0 is named zip at the trace lines, and copies the
// buffer's packed bytes into a string. A failed compression is recorded but still returns whatever
// the buffer holds.
std::string Compressed(const std::string& plain, _dword method)
{
    MemBuffer buffer;
    buffer.Attach((void*) plain.data(), (_dword) plain.size(), true);
    EXPECT_TRUE(Compression::CompressBuffer(buffer, method));
    return std::string((const char*) buffer.GetData(), buffer.GetSize());
}

} // namespace

TEST_F(CompressedFileTest, IsCompressedFileNeedsSignatureInTwentyBytes)
{
    const std::string block = Compressed("hello hello hello", 0);
    struct Case
    {
        const char* mName;
        std::string mBytes;
        bool mCompressed;
    };
    // The signature must lie within the first 20 bytes. A 20-byte prefix of a block still counts,
    // but 19 bytes do not, and neither does the empty file.
    const Case cases[] = {
        {"block", block, true},
        {"header alone", block.substr(0, 20), true},
        {"19 bytes", block.substr(0, 19), false},
        {"plain", "plain text that is long enough", false},
        {"empty", "", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mName);
        WriteBytes(At(L"c.bin"), c.mBytes);
        EXPECT_EQ(IsCompressedFile(At(L"c.bin").c_str()), c.mCompressed);
    }
    // A file that does not exist is reported as not compressed, not as an error.
    EXPECT_FALSE(IsCompressedFile(At(L"missing.bin").c_str()));
}

TEST_F(CompressedFileTest, DecompressFileInPlaceRestoresContents)
{
    // Covers the empty input and a 300004-byte input, each packed with both methods, so four round
    // trips in all.
    for (const std::string& plain : {std::string(), PatternBytes(300000) + "tail"})
    {
        for (_dword method : {Compression::_METHOD_ZIP, Compression::_METHOD_LZMA})
        {
            SCOPED_TRACE(std::to_string(plain.size()) + (method == 0 ? " zip" : " 7z"));
            WriteBytes(At(L"d.bin"), Compressed(plain, method));
            // The packed file is read-only, yet decompression must still replace it.
            MakeReadOnly(At(L"d.bin"));
            EXPECT_TRUE(DecompressFileInPlace(At(L"d.bin").c_str()));
            EXPECT_TRUE(ReadBytes(At(L"d.bin")) == plain);
            EXPECT_EQ(Entries(), std::vector<std::wstring>{L"d.bin"}) << "no temporary file left";
        }
    }

    // A file with no signature is left alone, and the call still reports success.
    WriteBytes(At(L"d.bin"), "plain file");
    EXPECT_TRUE(DecompressFileInPlace(At(L"d.bin").c_str()));
    EXPECT_EQ(ReadBytes(At(L"d.bin")), "plain file");
}

TEST_F(CompressedFileTest, DecompressFileInPlaceKeepsDamagedFile)
{
    const std::string plain = PatternBytes(200000);
    for (_dword method : {Compression::_METHOD_ZIP, Compression::_METHOD_LZMA})
    {
        const std::string block = Compressed(plain, method);
        std::string corrupt = block;
        // Flips every bit of bytes 40 to 79, damaging the stream while keeping its header intact.
        for (size_t i = 40; i < 80; i++)
            corrupt[i] = (char) ~corrupt[i];
        struct Case
        {
            const char* mName;
            std::string mBytes;
        };
        const Case cases[] = {
            {"cut short", block.substr(0, block.size() / 2)},
            {"corrupt", corrupt},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(c.mName) + (method == 0 ? " zip" : " 7z"));
            WriteBytes(At(L"d.bin"), c.mBytes);
            EXPECT_FALSE(DecompressFileInPlace(At(L"d.bin").c_str()));
            // On failure the file keeps its damaged bytes instead of being emptied or half
            // written.
            EXPECT_TRUE(ReadBytes(At(L"d.bin")) == c.mBytes) << "the damaged file stays as it was";
            EXPECT_EQ(Entries(), std::vector<std::wstring>{L"d.bin"}) << "no temporary file left";
        }
    }
}

