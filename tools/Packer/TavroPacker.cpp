// TavroPacker: makes an engine package from files.
//
//   TavroPacker <package> [options] <entry>...
//
// Options: --version 1|2 (default 2), --method zip|lzma (default zip),
// --key <text> (default the build's key text), --data <name> (the data name),
// --block <name>=<path> (up to two further blocks, stored as they are).
// Entries (up to eight, in order): <path> (named after the file), <name>=<path>,
// or @<name> (an entry without a file).
#include <windows.h>

#include <shellapi.h>
#include <stdio.h>

#include <cstring>
#include <string>
#include <vector>

#include "Common/Compression.h"
#include "Common/Md5.h"
#include "Common/MemBuffer.h"
#include "LoadingScreen/Package/LoaderSettings.h"
#include "LoadingScreen/Package/ToaHeader.h"
#include "Platform/FileSystem.h"

using namespace Tavro;

namespace
{

struct Piece
{
    std::wstring name;
    std::wstring path;   // empty: no bytes
};

// Prints the message and detail to stderr and returns exit code 1, so main can return it directly.
int Fail(const wchar_t* message, const std::wstring& detail)
{
    fwprintf(stderr, L"TavroPacker: %ls %ls\n", message, detail.c_str());
    return 1;
}

// Settles the form in this order: a leading '@' gives a name with no path, else the first '='
// splits name from path (so a path may itself hold '='), else the name is the file's last path
// part; "dir\a.bin" gives name "a.bin" and path "dir\a.bin", "x=dir/y" gives name "x" and path
// "dir/y".
Piece ParsePiece(const std::wstring& argument)
{
    if (!argument.empty() && argument[0] == L'@')
        return {argument, L""};
    size_t equals = argument.find(L'=');
    if (equals != std::wstring::npos)
        return {argument.substr(0, equals), argument.substr(equals + 1)};
    size_t slash = argument.find_last_of(L"\\/");
    return {slash == std::wstring::npos ? argument : argument.substr(slash + 1), argument};
}

// Copies at most 31 characters of the name; longer names are cut there.
void CopyName(wchar_t* target, const std::wstring& name)
{
    CopyWideText(target, name.c_str(), (_dword) (name.size() < 31 ? name.size() : 31));
}

} // namespace

int main()
{
    int count = 0;
    // Index 0 is the program itself, so the package path is argument 1 and options start at 2.
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (arguments == nullptr || count < 2)
        return Fail(L"usage: TavroPacker <package> [options] <entry>...", L"");

    std::wstring output = arguments[1];
    ToaHeader header;
    header.mVersion = 2;
    _dword method = Compression::_METHOD_ZIP;
    std::wstring keyText = LoaderSettings::PackageKeyText();
    std::vector<Piece> entries;
    std::vector<Piece> blocks;
    // An option with nothing after it fails its test and is taken as an entry instead, so a
    // trailing "--key" becomes an entry named "--key".
    for (int i = 2; i < count; i++)
    {
        std::wstring argument = arguments[i];
        bool hasValue = i + 1 < count;
        if (argument == L"--version" && hasValue)
            header.mVersion = (_dword) _wtoi(arguments[++i]);
        else if (argument == L"--method" && hasValue)
            method = std::wstring(arguments[++i]) == L"lzma" ? Compression::_METHOD_LZMA : Compression::_METHOD_ZIP;
        else if (argument == L"--key" && hasValue)
            keyText = arguments[++i];
        else if (argument == L"--data" && hasValue)
            CopyName(header.mDataName, arguments[++i]);
        else if (argument == L"--block" && hasValue)
            blocks.push_back(ParsePiece(arguments[++i]));
        else
            entries.push_back(ParsePiece(argument));
    }
    // Limits are checked after parsing and before any file is read, so nothing is written when
    // they are exceeded.
    if (entries.size() > ToaHeader::_FILE_COUNT || blocks.size() > ToaHeader::_BLOCK_COUNT)
        return Fail(L"too many entries or blocks", L"");
    // Only a version 2 header carries the key; version 1 leaves it out and its header is shorter
    // by the key's size.
    if (header.mVersion == 2)
        header.mKey = ComputePackageKey(keyText.c_str());

    // The body: each file's compressed block, then the blocks as they are.
    std::vector<_byte> body;
    // Offsets count from the start of the package, header included, so the body's positions are
    // shifted by the header's size for the chosen version.
    _dword headerSize = header.mVersion == 1 ? ToaHeader::_SIZE - ToaHeader::_KEY_SIZE : ToaHeader::_SIZE;
    for (size_t i = 0; i < entries.size(); i++)
    {
        ToaFileEntry& entry = header.mFiles[i];
        CopyName(entry.mName, entries[i].name);
        // An entry without a path gets only its name; its digest, offset and size stay as the
        // header starts them.
        if (entries[i].path.empty())
            continue;
        MemBuffer buffer;
        if (!LoadFile(entries[i].path.c_str(), buffer))
            return Fail(L"cannot read", entries[i].path);
        // The digest is taken from the uncompressed bytes, before CompressBuffer replaces the
        // buffer's contents.
        entry.mDigest = ComputeMd5Variant(buffer.GetData(), buffer.GetSize());
        if (!Compression::CompressBuffer(buffer, method))
            return Fail(L"cannot compress", entries[i].path);
        // With header size H, a first entry compressing to 100 bytes sits at H and the next one at
        // H + 100.
        entry.mOffset = headerSize + (_dword) body.size();
        entry.mSize = buffer.GetSize();
        body.insert(body.end(), buffer.GetData(), buffer.GetData() + buffer.GetSize());
    }
    for (size_t i = 0; i < blocks.size(); i++)
    {
        ToaBlockEntry& block = header.mBlocks[i];
        CopyName(block.mName, blocks[i].name);
        MemBuffer buffer;
        if (!LoadFile(blocks[i].path.c_str(), buffer))
            return Fail(L"cannot read", blocks[i].path);
        // Blocks follow every entry, uncompressed, and record their absolute offset the same way.
        block.mValue = headerSize + body.size();
        block.mSize = buffer.GetSize();
        body.insert(body.end(), buffer.GetData(), buffer.GetData() + buffer.GetSize());
    }

    // The buffer starts at the full header size for Write and is then cut to the count Write
    // returns, which is the shorter header for version 1.
    std::vector<_byte> package(ToaHeader::_SIZE);
    package.resize(header.Write(package.data()));
    package.insert(package.end(), body.begin(), body.end());
    if (!SaveFile(output.c_str(), package.data(), (_dword) package.size()))
        return Fail(L"cannot write", output);
    LocalFree(arguments);
    return 0;
}
