// The game hall client: creating and connecting it, and the packets sent
// to the hall.
#include <windows.h>

#include "Common/Log.h"
#include "Common/Path.h"
#include "Common/StringEncoding.h"
#include "Launcher/App/HallClient.h"
#include "Common/OwnFiles.h"
#include "Common/StringFormatter.h"
#include "Launcher/App/MicroClient.h"
#include "Launcher/Loader/TrustSettings.h"
#include "Platform/FileSystem.h"
#include "Platform/HeldFile.h"
#include "Platform/SystemInfo.h"

namespace Tavro
{

// Loads the hall's messaging library, creates and connects its client object, and frames the
// launcher's messages to it as little-endian packets. CreateHallClient has to succeed before
// SendHallMessage or SendHallText can send, since both read the object from mHallClient and stop
// when it is null or not connected. Once found, the library stays loaded. It is taken only from a
// signature-checked file in the launcher's folder or its start folder. Each new client object
// replaces the previous one and releases it.
const wchar_t* const _HALL_LIBRARY = OwnFile::Name(OwnFile::_HALL_LIBRARY);
const char* const _HALL_CREATE_EXPORT = "CreateClientProcMsgObject";
const char* const _HALL_RELEASE_EXPORT = "ReleaseClientProcMsgObject";

namespace
{

// Byte capacities of the texts, the terminator included.
const _dword _TEXT1_CAPACITY = 64;
const _dword _TEXT2_CAPACITY = 2048;
const _dword _TEXT6_CAPACITY = 65536;
const _dword _CONNECT_CAPACITY = 2048;

// The handler keeps nothing, so one serves every client.
QQGameProcMsgEventHandler sHandler;

void AppendWord(MemBuffer& packet, _word value)
{
    // Low byte first: 0x1234 is appended as 34 12.
    _byte bytes[2] = {(_byte) value, (_byte) (value >> 8)};
    packet.Append(bytes, 2);
}

void AppendDword(MemBuffer& packet, _dword value)
{
    _byte bytes[4] = {(_byte) value, (_byte) (value >> 8), (_byte) (value >> 16), (_byte) (value >> 24)};
    packet.Append(bytes, 4);
}

IClientProcMsgObject* ClientOf(const MicroClient& client)
{
    return static_cast<IClientProcMsgObject*>(client.mHallClient);
}

bool SendPacket(IClientProcMsgObject* client, const MemBuffer& packet)
{
    // The library reports 0 for success; any other value is its error code, which is logged and
    // turned into false.
    _dword result = client->Send(packet.GetSize(), packet.GetData());
    if (result != 0)
    {
        LogFailure(L"[MC] Send msg to tencent client failed! Error Code:%u", result);
        return _false;
    }
    LogTrace(L"[MC] Send msg to tencent client success!");
    return _true;
}

} // namespace

void QQGameProcMsgEventHandler::OnEvent0(_dword) {}
void QQGameProcMsgEventHandler::OnEvent1(_dword, _dword) {}
void QQGameProcMsgEventHandler::OnEvent2(_dword) {}
void QQGameProcMsgEventHandler::OnEvent3(_dword, _dword, _dword) {}

void BuildHallPacket3(MemBuffer& packet, int a, int b, StringPtr text1, StringPtr text2)
{
    char first[_TEXT1_CAPACITY];
    // The larger text buffer comes from the heap and is released once its bytes have been copied
    // into the packet.
    char* second = new char[_TEXT2_CAPACITY];
    _dword n1 = 0;
    _dword n2 = 0;
    StringEncoding::ToUtf8(first, _TEXT1_CAPACITY, text1, &n1);
    StringEncoding::ToUtf8(second, _TEXT2_CAPACITY, text2, &n2);
    packet.Clear();
    AppendDword(packet, 3);
    // The length counts everything after it: 4 bytes for b, 4 for a, and 2 + n1 + 2 + n2 for the
    // two counted texts. Texts of 5 and 10 bytes give 12 + 5 + 10 = 27.
    AppendDword(packet, 12 + n1 + n2);
    // b is written before a, the reverse of the parameter order.
    AppendDword(packet, (_dword) b);
    AppendDword(packet, (_dword) a);
    AppendWord(packet, (_word) n1);
    packet.Append(first, n1);
    AppendWord(packet, (_word) n2);
    packet.Append(second, n2);
    delete[] second;
}

void BuildHallPacket6(MemBuffer& packet, StringPtr text)
{
    // The 64 KiB buffer comes from the heap. The packet is the type 6, then the byte count, then
    // the bytes, so a 5-byte text makes a 13-byte packet.
    char* bytes = new char[_TEXT6_CAPACITY];
    _dword n = 0;
    StringEncoding::ToUtf8(bytes, _TEXT6_CAPACITY, text, &n);
    packet.Clear();
    AppendDword(packet, 6);
    AppendDword(packet, n);
    packet.Append(bytes, n);
    delete[] bytes;
}

bool LoadHallLibrary(DynamicLibrary& library, StringPtr folder)
{
    // The library is unloaded first, so every refusal below returns with nothing loaded.
    library.Unload();
    // A relative folder would be looked for from the current directory.
    bool drive = folder.Length() >= 3 && folder.Get()[1] == L':' && folder.Get()[2] == L'\\';
    if (!drive && !folder.StartsWith(StringPtr(L"\\\\")))
        return _false;
    String path = StringFormatter::Format(L"%ls\\%ls", folder.Get(), _HALL_LIBRARY);
    if (!FileExists(StringPtr(path)))
        return _false;
    // The file stays held from the signature check until the load has returned.
    HeldFile held;
    if (!held.HoldSigned(StringPtr(path), TrustSettings::HallSigners()))
    {
        LogFailure(L"[MC] Hall library refused, untrusted signature: %ls", path.Get());
        return _false;
    }
    return library.LoadHeld(held, StringPtr(path));
}

void MicroClient::ReleaseHallClient()
{
    // Without the library the release export cannot be found, so the object is left as it is.
    if (mHallClient == _null || mHallLibrary.mModule == _null)
        return;
    ReleaseHallClientFunction release =
        reinterpret_cast<ReleaseHallClientFunction>(mHallLibrary.GetSymbol(_HALL_RELEASE_EXPORT));
    if (release != _null)
        release(ClientOf(*this));
    // The pointer is cleared even when the release export is missing, so the same object is never
    // handed to release twice.
    mHallClient = _null;
}

bool MicroClient::CreateHallClient(StringPtr argument)
{
    // From the launcher's own folder, else from the folder it was started
    // from (where the hall starts it beside its library); never from the
    // current directory, which may be the data folder that downloads fill.
    String folder = Path::GetDirectory(StringPtr(GetModulePath()), _true);
    // An already loaded library is reused. The start folder is tried only when loading from the
    // launcher's folder fails, the start folder is set, and it differs from the launcher's folder
    // (compared without case), so the same folder is not checked twice.
    if (mHallLibrary.mModule == _null && !LoadHallLibrary(mHallLibrary, StringPtr(folder)) &&
        (mStartFolder.IsEmpty() || StringPtr(mStartFolder).EqualsNoCase(StringPtr(folder)) ||
         !LoadHallLibrary(mHallLibrary, StringPtr(mStartFolder))))
    {
        LogFailure(L"[MC] Load QQGameProcMsgHelper library failed!");
        return _false;
    }
    CreateHallClientFunction create =
        reinterpret_cast<CreateHallClientFunction>(mHallLibrary.GetSymbol(_HALL_CREATE_EXPORT));
    if (create == _null)
    {
        LogFailure(L"[MC] Load QQGameProcMsgHelper function failed!");
        return _false;
    }
    // Any previous object is released before a new one is created.
    ReleaseHallClient();
    IClientProcMsgObject* client = create();
    // The object is stored before the checks below. One that fails to initialise or connect
    // therefore stays in mHallClient until the next ReleaseHallClient, and the send methods refuse
    // it through IsConnected.
    mHallClient = client;
    if (client == _null)
    {
        LogFailure(L"[MC] Create tencent client object failed!");
        return _false;
    }
    if (client->Initialize() == 0)
    {
        LogFailure(L"[MC] Init tencent client fail");
        return _false;
    }
    client->SetEventHandler(&sHandler);
    char text[_CONNECT_CAPACITY];
    // The argument reaches Connect as UTF-8 in a 2048-byte buffer.
    StringEncoding::ToUtf8(text, _CONNECT_CAPACITY, argument);
    if (client->Connect(text) == 0)
    {
        LogFailure(L"[MC] Connect tencent client failed: %ls", argument.Get());
        return _false;
    }
    LogTrace(L"[MC] Create tencent client object Success!");
    return _true;
}

bool MicroClient::SendHallMessage(int a, int b, StringPtr text1, StringPtr text2)
{
    IClientProcMsgObject* client = ClientOf(*this);
    if (client == _null)
        return _false;
    MemBuffer packet;
    // The packet is built first and sent only while the object reports a connection. Unlike
    // SendHallText, a missing object or connection is not logged here.
    BuildHallPacket3(packet, a, b, text1, text2);
    if (client->IsConnected() == 0)
        return _false;
    return SendPacket(client, packet);
}

bool MicroClient::SendHallText(StringPtr text)
{
    IClientProcMsgObject* client = ClientOf(*this);
    if (client == _null)
    {
        LogTrace(L"[MC] Client not ready");
        return _false;
    }
    MemBuffer packet;
    BuildHallPacket6(packet, text);
    if (client->IsConnected() == 0)
    {
        LogTrace(L"[MC] Client not connected");
        return _false;
    }
    return SendPacket(client, packet);
}

} // namespace Tavro
