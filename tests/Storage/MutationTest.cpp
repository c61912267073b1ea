// Hostile input for the storage readers: sound packs, zips, archive images,
// compressed blocks and manifests, built here, are mutated from a fixed seed
// and fed to their readers. Whatever the bytes, a reader must come back,
// report only sizes the input can hold, give back exactly the bytes it
// declares (a zip entry matching its CRC), fail without changing what it was
// given, and read back what a writer reported as written.
//
// TAVRO_MUTATION_ROUNDS multiplies the rounds and TAVRO_MUTATION_SEED picks
// another seed, for longer hunts; the default run is short.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Common/Compression.h"
#include "Common/MemBuffer.h"
#include "Common/TextReader.h"
#include "Platform/ScratchFolder.h"
#include "Storage/Archive/ChunkArchive.h"
#include "Storage/Archive/DiskArchive.h"
#include "Storage/Archive/HashArchive.h"
#include "Storage/ManifestData.h"
#include "Storage/Archive/MemArchive.h"
#include "Storage/ResourceKey.h"
#include "Storage/ResourceManifest.h"
#include "Storage/TestResourceManager.h"
#include "Storage/TestZipBytes.h"
#include "Storage/Archive/ZipArchive.h"
#include "Support/LogCapture.h"
#include "Support/MutationKnobs.h"
#include "fixtures/PackFixture.h"
#include "fixtures/ZipFixture.h"

using namespace Tavro;
using namespace TavroTest;

namespace
{

// Each test passes its own default round count here, so a single knob scales every test alike and
// the default run keeps these counts.
unsigned Rounds(unsigned base)
{
    return MutationRounds(base);
}

// The shared seed is XORed with a per-test salt (1 to 5 below), so each test draws its own stream
// of mutations from one seed, and a failing round repeats when the same seed is given again.
uint32_t Seed(uint32_t salt)
{
    return MutationSeed() ^ salt;
}

// A number field of an input (little-endian) worth aiming at.
struct Field
{
    // Offset of the field's lowest byte within the input.
    size_t mAt;
    int    mWidth;   // 2, 4 or 8
};

// Builds the value from the highest byte down, shifting left each time: bytes 0x34 0x12 at a
// two-byte field give 0x1234. The caller must make sure mAt + mWidth lies within the bytes, since
// a cut may have shortened them.
uint64_t GetField(const std::string& bytes, const Field& field)
{
    uint64_t value = 0;
    for (int i = field.mWidth - 1; i >= 0; i--)
        value = (value << 8) | (uint8_t) bytes[field.mAt + i];
    return value;
}

// Writes the lowest byte first, one byte per step; bits above the field's width are dropped by the
// char cast, so a wrapped or oversized value lands truncated.
void SetField(std::string& bytes, const Field& field, uint64_t value)
{
    for (int i = 0; i < field.mWidth; i++)
        bytes[field.mAt + i] = (char) (value >> (8 * i));
}

// Mutations of a sound input: bytes flipped or set, fields set to edge
// values (0, all ones, 0x7FFFFFFF, the input's size and its neighbours, the
// value of another field), the input cut, spans copied over others, bytes
// appended. Each case applies one to three of them.
class Mutator
{
public:
    // The seed alone fixes every choice, so the same seed and the same sequence of calls give the
    // same mutated inputs.
    explicit Mutator(uint32_t seed) : mRandom(seed) {}

    // Uniform over 0 to n - 1, with n == 0 mapped to 0 so an empty list or input never builds an
    // empty distribution.
    uint32_t Below(uint32_t n) { return n == 0 ? 0 : std::uniform_int_distribution<uint32_t>(0, n - 1)(mRandom); }

    // The sound input is taken by value, so the caller's copy is never touched. The loop also
    // stops once a cut leaves the bytes empty, so MutateOnce always sees at least one byte and its
    // indexing by Below(size) stays in range.
    std::string Mutate(std::string bytes, const std::vector<Field>& fields, const std::vector<uint32_t>& codes)
    {
        for (uint32_t steps = 1 + Below(3); steps != 0 && !bytes.empty(); steps--)
            MutateOnce(bytes, fields, codes);
        return bytes;
    }

private:
    // Chooses one of twelve cases, the last being a random value masked to the field. The mask
    // needs its own case for width 8, because shifting a 64-bit one by 64 is undefined; width 2
    // gives 0xFFFF.
    uint64_t EdgeValue(const std::string& bytes, const Field& field, const std::vector<Field>& fields,
                       const std::vector<uint32_t>& codes)
    {
        uint64_t old = GetField(bytes, field), size = bytes.size();
        uint64_t ones = field.mWidth == 8 ? ~0ull : (1ull << (8 * field.mWidth)) - 1;
        switch (Below(12))
        {
        case 0: return 0;
        case 1: return ones;
        case 2: return 0x7FFFFFFF;
        case 3: return 0x80000000;
        case 4: return size;
        // For inputs shorter than 40 bytes this can wrap below zero to a huge value, which
        // SetField then truncates to the field's width.
        case 5: return size - 1 - Below(40);
        case 6: return size + 1;
        case 7: return old + 1;
        case 8: return old - 1;
        // Codes are the format's own meaningful numbers; without any, the old value doubled stands
        // in as a large but related value.
        case 9: return codes.empty() ? old * 2 : codes[Below((uint32_t) codes.size())];
        case 10:
        {
            // fields is never empty here, since the only caller returns early on an empty list;
            // the other field's value is used only if it still lies within the possibly cut bytes.
            const Field& other = fields[Below((uint32_t) fields.size())];
            return other.mAt + other.mWidth <= bytes.size() ? GetField(bytes, other) : old;
        }
        default: return mRandom() & ones;
        }
    }

    // Three of the eight cases aim at known fields, so edge values in structure fields are more
    // common than random byte damage.
    void MutateOnce(std::string& bytes, const std::vector<Field>& fields, const std::vector<uint32_t>& codes)
    {
        // Taken once before the switch; every case indexes below it, which holds because the input
        // is never empty here.
        uint32_t size = (uint32_t) bytes.size();
        switch (Below(8))
        {
        case 0:
        case 1:
        case 2:
        {
            if (fields.empty())
                break;
            const Field& field = fields[Below((uint32_t) fields.size())];
            // A field past the end of a cut input is skipped, leaving this step without effect.
            if (field.mAt + field.mWidth <= bytes.size())
                SetField(bytes, field, EdgeValue(bytes, field, fields, codes));
            break;
        }
        // The XOR value runs from 1 to 255, so the chosen byte always changes.
        case 3: bytes[Below(size)] ^= (char) (1 + Below(255)); break;
        case 4: bytes[Below(size)] = Below(2) != 0 ? (char) 0xFF : 0; break;
        // Cuts to a strictly shorter length, possibly zero, which ends Mutate's loop.
        case 5: bytes.resize(Below(size)); break;
        case 6:
        {
            // substr clamps the span at the end of the input, and replace may run past the end and
            // lengthen the bytes.
            uint32_t from = Below(size), to = Below(size), length = 1 + Below(80);
            std::string span = bytes.substr(from, length);
            bytes.replace(to, span.size(), span);
            break;
        }
        default:
        {
            // Appends 1 to 64 random bytes after the input, as trailing garbage.
            for (uint32_t extra = 1 + Below(64); extra != 0; extra--)
                bytes += (char) Below(256);
            break;
        }
        }
    }

    // The only source of randomness, drawn by Below, EdgeValue and the appending case alike.
    std::mt19937 mRandom;
};

// Deterministic bytes that are not text: i = 1 with salt 1 gives 131 + 0 + 17 = 148. Different
// salts make resources of the same size differ.
std::string Pattern(size_t size, int salt)
{
    std::string bytes(size, 0);
    for (size_t i = 0; i < size; i++)
        bytes[i] = (char) ((i * 131 + i / 7 + salt * 17) & 0xFF);
    return bytes;
}

// Text that compresses well, as most resources do.
std::string Text(size_t size, int salt)
{
    std::string text;
    // Lines are added until the size is reached and then cut to exactly that size, so the last
    // line may end mid-word; the salt changes the numbers in the lines.
    for (int line = 0; text.size() < size; line++)
        text += "line " + std::to_string(line * salt) + " of a resource\n";
    text.resize(size);
    return text;
}

// The string's memory is attached to a MemBuffer, compressed with the given method, and copied out
// of the buffer. A failed compression is recorded as a test failure rather than stopping the test.
std::string Compressed(const std::string& data, _dword method)
{
    MemBuffer buffer;
    buffer.Attach((void*) data.data(), (_dword) data.size(), true);
    EXPECT_TRUE(Compression::CompressBuffer(buffer, method));
    return std::string((const char*) buffer.GetData(), buffer.GetSize());
}

// On failure the result is empty, so callers must check read to tell an empty resource from a
// failed read.
std::string ReadAll(IDataStream* stream, bool decompress, bool& read)
{
    MemBuffer buffer;
    read = stream->ReadAll(buffer, decompress);
    return read ? std::string((const char*) buffer.GetData(), buffer.GetSize()) : std::string();
}

// Callback for EnumerateResources: the context pointer is the vector to fill, and it returns true
// for every name.
bool CollectName(StringPtr name, void* names, void*)
{
    static_cast<std::vector<std::wstring>*>(names)->push_back(name.Get());
    return true;
}

// The count EnumerateResources returns must match the names it actually passed to the callback.
std::vector<std::wstring> Names(IDataArchive* archive)
{
    std::vector<std::wstring> names;
    _dword count = archive->EnumerateResources(&CollectName, &names, nullptr);
    EXPECT_EQ(count, names.size());
    return names;
}

// Every resource an archive lists: its stated length within the input's
// bounds, its stream of that length, a whole read of exactly that length,
// and a read past its end refused. The bytes of each by name.
std::vector<std::pair<std::wstring, std::string>> SweepArchive(IDataArchive* archive, uint64_t bound,
                                                                const std::string& what)
{
    std::vector<std::pair<std::wstring, std::string>> found;
    for (const std::wstring& name : Names(archive))
    {
        _dword length = 0;
        Hash128 digest;
        // Narrowed unit by unit only for failure messages; it is never used as a name.
        std::string shown(name.begin(), name.end());
        EXPECT_TRUE(archive->HasResource(name.c_str())) << shown << ", " << what;
        if (!archive->GetResourceInfo(name.c_str(), length, digest))
        {
            ADD_FAILURE() << shown << " listed but without info: " << what;
            continue;
        }
        // bound is what the caller's input could possibly hold, raw bytes or a decompression
        // limit.
        EXPECT_LE(length, bound) << what;
        IDataStream* stream = archive->OpenStream(name.c_str());
        if (stream == nullptr)
        {
            ADD_FAILURE() << "listed but not opened: " << what;
            continue;
        }
        EXPECT_EQ(stream->GetLength(), length) << what;
        bool read = false;
        std::string bytes = ReadAll(stream, false, read);
        // A failed read is tolerated; only a successful read must give exactly the stated length
        // and is handed back to the caller.
        if (read)
        {
            EXPECT_EQ(bytes.size(), length) << what;
            found.push_back({name, bytes});
        }
        char byte = 0;
        EXPECT_FALSE(stream->Read(&byte, 1, length)) << what;
        // The decompressing read is exercised only so that it must return; its result is not
        // checked.
        ReadAll(stream, true, read);
        DataStream::Release(stream);
    }
    return found;
}

// ---- Packs ----------------------------------------------------------------

// The record tables of a sound pack: their records are mutated unscrambled,
// so that edge values land in the fields as the reader sees them.
struct PackLayout
{
    std::vector<std::pair<size_t, uint32_t>> mTables;   // first record, count
    // Header fields, the link and count of each further table, and seven fields of every record,
    // all as unscrambled offsets.
    std::vector<Field>                       mFields;
};

// Reads the record count at 36 and the link to the next table at 28; the first table's records
// start at 40. Each further table holds an 8-byte link and a 4-byte count, with records from 12
// bytes in. The walk stops at a zero link or one whose header would pass the end. Records are 72
// bytes apart, so with one table, record 1's first field is at 40 + 72 = 112. Meant for sound
// packs.
PackLayout LayOut(const std::string& pack)
{
    PackLayout layout;
    uint64_t next = 0;
    uint32_t count = 0;
    memcpy(&count, pack.data() + 36, 4);
    layout.mTables.push_back({40, count});
    memcpy(&next, pack.data() + 28, 8);
    layout.mFields = {{8, 4}, {28, 8}, {36, 4}};
    while (next != 0 && next + 12 <= pack.size())
    {
        memcpy(&count, pack.data() + next + 8, 4);
        layout.mFields.push_back({(size_t) next, 8});
        layout.mFields.push_back({(size_t) next + 8, 4});
        layout.mTables.push_back({(size_t) next + 12, count});
        memcpy(&next, pack.data() + next, 8);
    }
    for (const auto& table : layout.mTables)
    {
        for (uint32_t j = 0; j < table.second; j++)
        {
            for (size_t field : {0, 4, 8, 12, 16, 20, 32})
                layout.mFields.push_back({table.first + j * 72 + field, 4});
        }
    }
    return layout;
}

// Scrambles or unscrambles the records of the layout's tables that the
// bytes still hold.
void ToggleRecords(std::string& bytes, const PackLayout& layout)
{
    // The key byte depends only on a record's position within its table, and XOR is its own
    // inverse, so a second pass restores the first. Bytes a cut removed are skipped, and bytes a
    // mutation moved are toggled where the original layout had them.
    for (const auto& table : layout.mTables)
    {
        for (uint32_t j = 0; j < table.second; j++)
        {
            _byte key = HashArchive::ItemKeyByte(j * 72);
            for (size_t i = table.first + j * 72; i < table.first + (j + 1) * 72 && i < bytes.size(); i++)
                bytes[i] ^= (char) key;
        }
    }
}

// Holds one TestResourceManager, whose lock and stream counter every archive in these tests
// shares.
class MutationTest : public ScratchTest
{
protected:
    // Returns an archive the caller owns and must delete, or null after deleting one that failed
    // to open; base is the offset of the pack within the file.
    HashArchive* OpenPack(const std::wstring& file, bool writable, _dword minimum, _qword base = 0)
    {
        HashArchive* archive = new HashArchive(mManager.GetLock(), mManager.GetStreams(), L"pak");
        if (archive->Open(file.c_str(), writable, minimum, base))
            return archive;
        delete archive;
        return nullptr;
    }

    // A pack of two tables with a compressed resource, a free chunk between
    // resources and room for more.
    std::string BuildPack()
    {
        HashArchive* archive = new HashArchive(mManager.GetLock(), mManager.GetStreams(), L"pak");
        EXPECT_TRUE(archive->Create(At(L"sound.tod").c_str(), 4));
        std::string packed = Compressed(Text(900, 3), Compression::_METHOD_ZIP);
        EXPECT_TRUE(archive->WriteResource(L"a.txt", "alpha", 5, Hash128()));
        EXPECT_TRUE(archive->WriteResource(L"b.bin", Pattern(60, 1).data(), 60, Hash128()));
        EXPECT_TRUE(archive->WriteResource(L"c.z", packed.data(), (_dword) packed.size(), Hash128()));
        EXPECT_TRUE(archive->WriteResource(L"d.bin", Pattern(30, 2).data(), 30, Hash128()));
        // b.bin is removed only after d.bin is written, so its space lies between two resources
        // still held.
        EXPECT_TRUE(archive->RemoveResource(L"b.bin"));
        delete archive;
        // Reopening before e.bin is written makes the pack hold data from two separate opens.
        archive = OpenPack(At(L"sound.tod"), true, 7);
        EXPECT_NE(archive, nullptr);
        if (archive != nullptr)
        {
            EXPECT_TRUE(archive->WriteResource(L"e.bin", Pattern(20, 3).data(), 20, Hash128()));
        }
        delete archive;
        return ReadBytes(At(L"sound.tod"));
    }

    // One mutated pack, read-only and then writable, standing alone or after
    // base bytes of a larger file: what a writable open takes (removals and
    // writes of several sizes) reads back, in the open archive and after it
    // is reopened, and what it kept listed reads as before.
    void CheckPack(const std::string& bytes, const std::string& what, _qword base = 0)
    {
        // The pack is placed after base filler bytes, and the final check confirms that the
        // writable open left those bytes as they were.
        WriteBytes(At(L"m.tod"), std::string((size_t) base, '-') + bytes);
        HashArchive* archive = OpenPack(At(L"m.tod"), false, 0, base);
        if (archive != nullptr)
        {
            SweepArchive(archive, bytes.size(), what + " read-only");
            delete archive;
        }
        // The writable sweep runs again, since a writable open may read the pack differently from
        // a read-only one.
        archive = OpenPack(At(L"m.tod"), true, 6, base);
        if (archive == nullptr)
            return;
        std::vector<std::pair<std::wstring, std::string>> kept;
        std::vector<std::pair<std::wstring, std::string>> found =
            SweepArchive(archive, bytes.size(), what + " writable");
        // A key that the file lists twice is served from its first record
        // until that is removed: such a name is not counted on.
        for (size_t i = 0; i < found.size(); i++)
        {
            size_t listed = 0;
            for (const auto& other : found)
                listed += other.first == found[i].first ? 1 : 0;
            // Even-numbered resources are removed, and odd ones that are listed only once must
            // still read as before.
            if (i % 2 == 0)
                archive->RemoveResource(found[i].first.c_str());
            else if (listed == 1)
                kept.push_back(found[i]);
        }
        std::vector<std::pair<std::wstring, std::string>> written;
        // The sizes end with 0, so an empty resource is written too; only writes that report
        // success must read back.
        const size_t sizes[] = {1, 7, 40, 120, 300, 0};
        for (size_t i = 0; i < sizeof(sizes) / sizeof(sizes[0]); i++)
        {
            std::wstring name = L"new" + std::to_wstring(i);
            std::string data = Pattern(sizes[i], (int) i + 5);
            if (archive->WriteResource(name.c_str(), data.data(), (_dword) data.size(), Hash128()))
                written.push_back({name, data});
        }
        for (const auto& resource : written)
            EXPECT_EQ(ReadResource(archive, resource.first), resource.second) << what << " (open)";
        for (const auto& resource : kept)
            EXPECT_EQ(ReadResource(archive, resource.first), resource.second) << what << " (kept)";
        delete archive;
        archive = OpenPack(At(L"m.tod"), false, 0, base);
        // If no write succeeded, a damaged pack may still refuse to reopen; once something was
        // written, it must reopen.
        if (written.empty() && archive == nullptr)
            return;
        // A fatal failure here ends the test through its HasFatalFailure check.
        ASSERT_NE(archive, nullptr) << what << ": the written pack does not reopen";
        for (const auto& resource : written)
            EXPECT_EQ(ReadResource(archive, resource.first), resource.second) << what << " (reopened)";
        for (const auto& resource : kept)
            EXPECT_EQ(ReadResource(archive, resource.first), resource.second) << what << " (kept, reopened)";
        delete archive;
        EXPECT_EQ(ReadBytes(At(L"m.tod")).substr(0, (size_t) base), std::string((size_t) base, '-')) << what;
    }

    // A mutated pack as the read-only base of a pair over a new writable
    // file: base resources removed stay hidden and those replaced read their
    // new bytes, after the pair is reopened too; the base file never changes.
    void CheckPair(const std::string& bytes, const std::string& what)
    {
        WriteBytes(At(L"base.tod"), bytes);
        // One object becomes the pair: the base is opened read-only first, then Create adds the
        // writable top file over it.
        HashArchive* pair = new HashArchive(mManager.GetLock(), mManager.GetStreams(), L"");
        if (!pair->Open(At(L"base.tod").c_str(), false, 0, 0))
        {
            delete pair;
            return;
        }
        ASSERT_TRUE(pair->Create(At(L"top.tod").c_str(), 8)) << what;
        std::vector<std::pair<std::wstring, std::string>> found = SweepArchive(pair, bytes.size(), what + " pair");
        std::vector<std::wstring> removed;
        std::vector<std::pair<std::wstring, std::string>> replaced;
        // At most six resources are touched, and names listed twice are skipped, as in CheckPack.
        // Even ones are removed and odd ones are rewritten as "top i"; only a change the pair
        // reports as done is checked.
        for (size_t i = 0; i < found.size() && i < 6; i++)
        {
            size_t listed = 0;
            for (const auto& other : found)
                listed += other.first == found[i].first ? 1 : 0;
            if (listed != 1)
                continue;
            std::string data = "top " + std::to_string(i);
            if (i % 2 == 0 && pair->RemoveResource(found[i].first.c_str()))
                removed.push_back(found[i].first);
            else if (i % 2 != 0 && pair->WriteResource(found[i].first.c_str(), data.data(), (_dword) data.size(),
                                                       Hash128()))
                replaced.push_back({found[i].first, data});
        }
        // The first pass checks the open pair and the second checks it after one reopen. Each pass
        // ends by deleting the pair, confirming the base file is byte for byte unchanged, and
        // reopening base and top; the last reopen is only required to open.
        for (int reopen = 0; reopen < 2; reopen++)
        {
            for (const std::wstring& name : removed)
                EXPECT_FALSE(pair->HasResource(name.c_str())) << what << " (pair, removed)";
            for (const auto& resource : replaced)
                EXPECT_EQ(ReadResource(pair, resource.first), resource.second) << what << " (pair, replaced)";
            delete pair;
            EXPECT_EQ(ReadBytes(At(L"base.tod")), bytes) << what;
            pair = new HashArchive(mManager.GetLock(), mManager.GetStreams(), L"");
            ASSERT_TRUE(pair->Open(At(L"base.tod").c_str(), false, 0, 0)) << what;
            ASSERT_TRUE(pair->Open(At(L"top.tod").c_str(), true, 8, 0)) << what;
        }
        delete pair;
    }

    // The markers make a failed comparison show why a resource is missing instead of matching it
    // against empty data.
    std::string ReadResource(IDataArchive* archive, const std::wstring& name)
    {
        IDataStream* stream = archive->OpenStream(name.c_str());
        if (stream == nullptr)
            return "<absent>";
        bool read = false;
        std::string bytes = ReadAll(stream, false, read);
        DataStream::Release(stream);
        return read ? bytes : "<unreadable>";
    }

    TestResourceManager mManager;
};

// The chunk codes go in as they stand, and 40 and 72 match the first record's offset and the
// record size LayOut uses.
const std::vector<uint32_t> kPackCodes = {HashArchive::_CHUNK_USE_CODE, HashArchive::_CHUNK_DEL_CODE,
                                          HashArchive::_CHUNK_NOT_CODE, 16, 40, 72};

} // namespace

TEST_F(MutationTest, PacksCutAtEveryLength)
{
    const std::string sound((const char*) kPackFixture, sizeof(kPackFixture));
    LogCapture log;
    // Every prefix from empty to one byte short is tried, so each header and record field is cut
    // at each of its bytes.
    for (size_t length = 0; length < sound.size(); length++)
    {
        CheckPack(sound.substr(0, length), "fixture cut at " + std::to_string(length));
        if (HasFatalFailure())
            return;
    }
}

TEST_F(MutationTest, MutatedPacks)
{
    const std::string inputs[] = {std::string((const char*) kPackFixture, sizeof(kPackFixture)), BuildPack()};
    Mutator mutator(Seed(1));
    for (const std::string& sound : inputs)
    {
        PackLayout layout = LayOut(sound);
        // The mutation runs on an unscrambled copy, and each result is scrambled again with the
        // original layout before the pack reader sees it.
        std::string plain = sound;
        ToggleRecords(plain, layout);
        for (unsigned round = 0; round < Rounds(300); round++)
        {
            std::string bytes = mutator.Mutate(plain, layout.mFields, kPackCodes);
            ToggleRecords(bytes, layout);
            LogCapture log;
            // Every fourth round places the pack after 100 base bytes, and even rounds also use it
            // as the base of a pair.
            CheckPack(bytes, "pack round " + std::to_string(round), round % 4 == 3 ? 100 : 0);
            if (round % 2 == 0)
                CheckPair(bytes, "pack round " + std::to_string(round));
            if (HasFatalFailure())
                return;
        }
    }
}

// ---- Zips -----------------------------------------------------------------

namespace
{

// Local entries (method 0 stored, 8 deflated) and the central directory's
// signature where the walk ends.
std::string ZipOf(const std::vector<std::pair<std::string, std::string>>& entries, const std::vector<int>& methods)
{
    std::string image;
    for (size_t i = 0; i < entries.size(); i++)
    {
        const std::string& data = entries[i].second;
        // Method 8 stores raw deflate data and any other method stores the bytes as they are; the
        // CRC is always taken over the unpacked data.
        std::string packed = methods[i] == 8 ? RawDeflate(data) : data;
        // A 30-byte local header: signature, version 20, no flags, method, zero time and date,
        // CRC, packed size, unpacked size, name length and no extra field; the name and data
        // follow.
        Put32(image, 0x04034B50);
        Put16(image, 20);
        Put16(image, 0);
        Put16(image, (uint32_t) methods[i]);
        Put32(image, 0);
        Put32(image, Crc(data));
        Put32(image, (uint32_t) packed.size());
        Put32(image, (uint32_t) data.size());
        Put16(image, (uint32_t) entries[i].first.size());
        Put16(image, 0);
        image += entries[i].first + packed;
    }
    // No real central directory follows, only its signature and 46 zero bytes, so a reader must
    // rely on the local entries.
    Put32(image, 0x02014B50);
    return image + std::string(46, '\0');
}

// The header fields of every local entry of a sound zip.
std::vector<Field> ZipFields(const std::string& zip)
{
    std::vector<Field> fields;
    // Every offset is scanned for the local signature, and each hit adds version, flags, method,
    // CRC, both sizes, name length and extra length.
    for (size_t at = 0; at + 30 <= zip.size(); at++)
    {
        if (zip.compare(at, 4, "PK\x03\x04") != 0)
            continue;
        for (Field field : {Field{4, 2}, Field{6, 2}, Field{8, 2}, Field{14, 4}, Field{18, 4}, Field{22, 4},
                            Field{26, 2}, Field{28, 2}})
            fields.push_back({at + field.mAt, field.mWidth});
    }
    return fields;
}

// Whatever a zip opened to, every entry's bytes are its declared length
// and match the CRC the digest carries, within the unpack limit.
void CheckZip(PlatformLock* lock, StreamCount* streams, const std::string& bytes, const wchar_t* filter, const std::string& what)
{
    ZipArchive archive(lock, streams, L"z", filter);
    // The open's result is ignored: whether it succeeds or not, the sweep below must find every
    // listed entry sound.
    archive.OpenMemory(bytes.data(), (_dword) bytes.size());
    uint64_t total = 0;
    // Deflate cannot expand data by more than about 1032 to 1, so no honest entry's length can
    // pass this bound.
    for (const auto& entry : SweepArchive(&archive, (uint64_t) bytes.size() * 1032, what))
    {
        _dword length = 0;
        Hash128 digest;
        ASSERT_TRUE(archive.GetResourceInfo(entry.first.c_str(), length, digest));
        EXPECT_EQ(Crc(entry.second), digest.mWords[0]) << what;
        total += length;
    }
    EXPECT_LE(total, ZipArchive::GetUnpackLimit()) << what;
}

} // namespace

TEST_F(MutationTest, MutatedZips)
{
    const std::string inputs[] = {
        std::string((const char*) kZipFixture, sizeof(kZipFixture)),
        ZipOf({{"a.txt", Text(700, 1)}, {"b.bin", Pattern(50, 2)}, {"dir/", ""}, {"c.txt", ""},
               {"d.txt", Text(3000, 4)}},
              {8, 0, 0, 8, 8}),
    };
    Mutator mutator(Seed(2));
    for (const std::string& sound : inputs)
    {
        std::vector<Field> fields = ZipFields(sound);
        for (unsigned round = 0; round < Rounds(4000); round++)
        {
            // 0 and 8 are the two methods, and 30 and 1032 match the header size and the deflate
            // ratio used for the bound.
            std::string bytes = mutator.Mutate(sound, fields, {0, 8, 0x80, 1, 30, 1032});
            LogCapture log;
            // Even rounds open with an empty filter and odd ones with L"txt", so both filtered and
            // unfiltered listings are swept.
            CheckZip(mManager.GetLock(), mManager.GetStreams(), bytes, round % 2 == 0 ? L"" : L"txt", "zip round " + std::to_string(round));
            if (HasFatalFailure())
                return;
        }
    }
}

// ---- Archive images and compressed blocks -----------------------------------

namespace
{

// Each entry is a 4-byte name length in units, not counting the terminator, the name as 16-bit
// units with a terminator, a 4-byte data length and the data. L"c" with "x" takes 4 + 4 + 4 + 1 =
// 13 bytes. Both length fields are recorded for mutation.
std::string ImageOf(const std::vector<std::pair<std::wstring, std::string>>& entries, std::vector<Field>& fields)
{
    std::string image;
    for (const auto& entry : entries)
    {
        fields.push_back({image.size(), 4});
        Put32(image, (uint32_t) entry.first.size());
        for (wchar_t unit : entry.first + L'\0')
            Put16(image, (uint32_t) unit);
        fields.push_back({image.size(), 4});
        Put32(image, (uint32_t) entry.second.size());
        image += entry.second;
    }
    return image;
}

// Header fields aimed at when the input is a compressed block.
const std::vector<Field> kBlockFields = {{8, 4}, {12, 4}, {16, 4}};

// A compressed block: decompressed in one piece, into a block and as a
// stream, it gives exactly its stated size or fails leaving its input be.
void CheckBlock(const std::string& bytes, const std::string& what)
{
    // Taken before decompressing, since the buffer may be replaced by its output.
    _dword stated = Compression::StatedSize(bytes.data(), (_dword) bytes.size());
    MemBuffer buffer;
    buffer.Attach((void*) bytes.data(), (_dword) bytes.size(), true);
    if (Compression::DecompressBuffer(buffer))
    {
        // A block recognized as compressed must give its stated size; any other input must pass
        // through unchanged.
        if (Compression::IsCompressed(bytes.data(), (_dword) bytes.size()))
            EXPECT_EQ(buffer.GetSize(), stated) << what;
        else
            EXPECT_EQ(std::string((const char*) buffer.GetData(), buffer.GetSize()), bytes) << what;
    }
    else
    {
        EXPECT_EQ(std::string((const char*) buffer.GetData(), buffer.GetSize()), bytes) << what;
    }
    // Capped at 1 MiB so a mutated stated size cannot demand a huge allocation; only that the call
    // returns is checked.
    if (stated != 0 && stated <= (1u << 20))
    {
        std::string out(stated, '\0');
        Compression::DecompressBlock(&out[0], stated, bytes.data(), (_dword) bytes.size());
    }

    // Serves the input in the pieces asked for and reports how many bytes it gave, 0 once it
    // reaches the end.
    struct Source
    {
        const std::string* mBytes;
        size_t             mAt;
        static bool Read(void* self, void* buffer, _dword& length)
        {
            Source& source = *(Source*) self;
            size_t count = std::min((size_t) length, source.mBytes->size() - source.mAt);
            memcpy(buffer, source.mBytes->data() + source.mAt, count);
            source.mAt += count;
            length = (_dword) count;
            return true;
        }
    };
    // Counts the bytes written and keeps none of them.
    struct Sink
    {
        uint64_t mTotal;
        static bool Write(void* self, const void*, _dword& length)
        {
            ((Sink*) self)->mTotal += length;
            return true;
        }
    };
    Source source = {&bytes, 0};
    Sink sink = {0};
    if (Compression::IsCompressed(bytes.data(), (_dword) bytes.size())
        && Compression::DecompressStream(&Source::Read, &source, &Sink::Write, &sink))
    {
        // A stream that completes must give exactly the size its header states.
        EXPECT_EQ(sink.mTotal, stated) << what;
    }
}

} // namespace

TEST_F(MutationTest, MutatedArchiveImages)
{
    std::vector<Field> fields;
    std::string plain = ImageOf({{L"a.txt", Text(400, 1)}, {L"sub\\b.bin", Pattern(33, 2)}, {L"c", "x"},
                                 {L"d.txt", Text(90, 5)}},
                                fields);
    std::vector<Field> none;
    const std::pair<std::string, std::vector<Field>> inputs[] = {
        {plain, fields},
        {Compressed(plain, Compression::_METHOD_LZMA), kBlockFields},
        {Compressed(plain, Compression::_METHOD_ZIP), kBlockFields},
    };
    Mutator mutator(Seed(3));
    for (const auto& input : inputs)
    {
        for (unsigned round = 0; round < Rounds(800); round++)
        {
            // 400 is the first entry's data size, so one length may be set to another entry's data
            // size.
            std::string bytes = mutator.Mutate(input.first, input.second, {0, 1, 2, 6, 400});
            std::string what = "image round " + std::to_string(round);
            LogCapture log;
            MemArchive archive(mManager.GetLock(), mManager.GetStreams(), L"m", L"");
            archive.Open(bytes.data(), (_dword) bytes.size());
            _dword stated = Compression::StatedSize(bytes.data(), (_dword) bytes.size());
            // A compressed image can hold no more than its stated size, and a plain one no more
            // than its own bytes.
            uint64_t bound = Compression::IsCompressed(bytes.data(), (_dword) bytes.size()) ? stated : bytes.size();
            uint64_t total = 0;
            for (const auto& entry : SweepArchive(&archive, bound, what))
                total += entry.second.size();
            EXPECT_LE(total, bound) << what;
            if (Compression::IsCompressed(bytes.data(), (_dword) bytes.size()))
                CheckBlock(bytes, what);
            if (HasFatalFailure())
                return;
        }
    }
}

// ---- Manifests --------------------------------------------------------------

namespace
{

// Magic, entry count and a 9, then for each entry: name length, name as 16-bit units, 16 pattern
// bytes, two numbers and a group of the four in turn. The smallest entry, with a one-unit name and
// an empty group, takes 4 + 2 + 16 + 4 + 4 + 4 = 34 bytes.
std::string BinaryManifest(std::vector<Field>& fields, const std::vector<const char*>& names)
{
    std::string bytes;
    Put32(bytes, ManifestData::_MAGIC);
    fields.push_back({bytes.size(), 4});
    Put32(bytes, (uint32_t) names.size());
    Put32(bytes, 9);
    const char* groups[] = {"core", "", "late", ""};
    for (size_t i = 0; i < names.size(); i++)
    {
        fields.push_back({bytes.size(), 4});
        Put32(bytes, (uint32_t) strlen(names[i]));
        for (const char* p = names[i]; *p != 0; p++)
            Put16(bytes, (uint32_t) *p);
        bytes += Pattern(16, (int) i);
        fields.push_back({bytes.size(), 4});
        Put32(bytes, 100 + (uint32_t) i);
        fields.push_back({bytes.size(), 4});
        Put32(bytes, 1000 * (uint32_t) i);
        fields.push_back({bytes.size(), 4});
        Put32(bytes, (uint32_t) strlen(groups[i % 4]));
        for (const char* p = groups[i % 4]; *p != 0; p++)
            Put16(bytes, (uint32_t) *p);
    }
    return bytes;
}

// A sound text manifest whose mutated copies are loaded by ResourceManifest::LoadText.
const char kTextManifest[] = "game|$\r\n"
                             "v12|#\r\n"
                             "*|[]\r\n"
                             "a.bin|000000000000000000000000000000a1|#0|10|core\r\n"
                             "loose.txt|000000000000000000000000000000b2|5\r\n"
                             "data|[]\r\n"
                             "b.bin|000000000000000000000000000000c3|#10|40\r\n"
                             "c.bin|000000000000000000000000000000d4|#50|6|late\r\n";

} // namespace

TEST_F(MutationTest, MutatedManifestsAndTheirChunkArchive)
{
    std::vector<Field> fields;
    const std::string binary = BinaryManifest(fields, {"a.txt", "sub/b.bin", "c", "sub/d.txt"});
    // The array's terminating zero is dropped from the text.
    const std::string text(kTextManifest, sizeof(kTextManifest) - 1);
    const std::string data = Pattern(56, 7);
    // 56 bytes on disk that the chunk archive reads from.
    WriteBytes(At(L"data.bin"), data);
    Mutator mutator(Seed(4));
    for (unsigned round = 0; round < Rounds(1500); round++)
    {
        std::string what = "manifest round " + std::to_string(round);
        LogCapture log;
        std::string bytes = mutator.Mutate(binary, fields, {0, 1, 1023, 1024, 0xFFFF});
        MemBuffer buffer;
        buffer.Attach((void*) bytes.data(), (_dword) bytes.size(), true);
        ManifestData manifest;
        manifest.ReadBinary(buffer);
        // An entry takes at least a name unit, a digest and three numbers.
        EXPECT_LE(manifest.GetEntries().GetCount(), bytes.size() / 34) << what;

        bytes = mutator.Mutate(text, {}, {});
        ResourceManifest* current = new ResourceManifest();
        TextReader reader;
        reader.Attach((void*) bytes.data(), (_dword) bytes.size(), true);
        current->LoadText(reader);
        // Counting '\n' and '\r' apart and adding one can only overstate the number of lines, so
        // the bound is loose.
        size_t lines = std::count(bytes.begin(), bytes.end(), '\n') + std::count(bytes.begin(), bytes.end(), '\r') + 1;
        EXPECT_LE(current->GetEntryCount(), lines) << what;
        ChunkArchive archive(mManager.GetLock(), mManager.GetStreams(), L"chunks");
        // The manifest may list more than the file holds so far: only what
        // lies in the file reads.
        if (archive.Open(At(L"data.bin").c_str(), false, round % 3))
        {
            for (const auto& entry : SweepArchive(&archive, ~0ull, what))
                EXPECT_LE(entry.second.size() + round % 3, data.size()) << what;
        }
        // The manifest is given back through Release rather than deleted.
        current->Release();
        if (HasFatalFailure())
            return;
    }
}

TEST_F(MutationTest, MutatedManifestsAndDeletedListsOfADiskArchive)
{
    ASSERT_TRUE(CreateDirectoryW(At(L"top").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(At(L"top\\sub").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(At(L"base").c_str(), nullptr));
    WriteBytes(At(L"top\\a.txt"), "top a");
    WriteBytes(At(L"top\\sub\\b.bin"), "top b");
    WriteBytes(At(L"base\\c.txt"), "base c");
    // Beside the folders: no name may reach it.
    WriteBytes(At(L"secret.txt"), "secret");
    std::vector<Field> fields;
    // Two names try to climb out of the folders to secret.txt, directly and through a folder.
    const std::string plain =
        BinaryManifest(fields, {"a.txt", "sub/b.bin", "c.txt", "../secret.txt", "sub/../../secret.txt"});
    const std::pair<std::string, std::vector<Field>> inputs[] = {
        {plain, fields},
        {Compressed(plain, Compression::_METHOD_LZMA), kBlockFields},
    };
    const std::string deleted = "c.txt\nsub\\b.bin\n..\\secret.txt\n";
    Mutator mutator(Seed(5));
    for (const auto& input : inputs)
    {
        for (unsigned round = 0; round < Rounds(150); round++)
        {
            std::string what = "disk round " + std::to_string(round);
            LogCapture log;
            std::string bytes = mutator.Mutate(input.first, input.second, {0, 1, 1023, 0xFFFF});
            // A new deleted list, mutated from one naming a base file, a top file and a climbing
            // name, is written into the top folder before each open.
            WriteBytes(At(L"top\\tavro3d.deleted"), mutator.Mutate(deleted, {}, {}));
            MemBuffer buffer;
            buffer.Attach((void*) bytes.data(), (_dword) bytes.size(), true);
            DiskArchive archive(mManager.GetLock(), mManager.GetStreams(), L"res");
            // The open must succeed whatever the manifest bytes are; a failure stops the test.
            ASSERT_TRUE(archive.Open(At(L"top").c_str(), At(L"base").c_str(), &buffer)) << what;

            // Every name listed or given by the manifest, and its key, stays
            // inside the folders. (The listing names the base folder's files
            // whether deleted or not.)
            MemBuffer again;
            again.Attach((void*) bytes.data(), (_dword) bytes.size(), true);
            // The result is ignored: a plain manifest passes through unchanged, so both inputs are
            // read into the same entries.
            Compression::DecompressBuffer(again);
            ManifestData manifest;
            manifest.ReadBinary(again);
            std::vector<String> names;
            for (const std::wstring& name : Names(&archive))
                names.push_back(String(name.c_str()));
            for (auto it = manifest.GetEntries().GetHead(); it; it.Next())
            {
                names.push_back(it.GetValue().mName);
                names.push_back(ResourceKey::ToName(it.GetKey()));
            }
            // Every name is opened, from the listing, from the manifest and from each key turned
            // back into a name; any stream that opens must not give the bytes of the file beside
            // the folders.
            for (const String& name : names)
            {
                IDataStream* stream = archive.OpenStream(name);
                if (stream == nullptr)
                    continue;
                bool read = false;
                EXPECT_NE(ReadAll(stream, false, read), "secret") << what;
                DataStream::Release(stream);
            }
            if (HasFatalFailure())
                return;
        }
    }
}
