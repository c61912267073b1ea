// The game hall's messaging library as the launcher uses it: the client
// object's operations by slot, the event interface, and the packets that the
// launcher sends to the hall.
#pragma once

#include "Common/MemBuffer.h"
#include "Common/String.h"
#include "Common/Types.h"

namespace Tavro
{

// The library's event interface: four notifications in slot order.
class IClientProcMsgEventHandler
{
public:
    virtual void OnEvent0(_dword a) = 0;
    virtual void OnEvent1(_dword a, _dword b) = 0;
    virtual void OnEvent2(_dword a) = 0;
    virtual void OnEvent3(_dword a, _dword b, _dword c) = 0;
};

// The client object, by slot.
class IClientProcMsgObject
{
public:
    virtual int Initialize() = 0;                                   // 0: non-zero on success
    virtual int Connect(const char* text) = 0;                      // 1: UTF-8; non-zero on success
    virtual void Reserved() = 0;                                    // 2: not used
    virtual int IsConnected() = 0;                                  // 3: non-zero when connected
    virtual _dword Send(_dword count, const _byte* bytes) = 0;      // 4: 0 on success, else an error code
    virtual void SetEventHandler(IClientProcMsgEventHandler* handler) = 0;  // 5
};

// The launcher's handler: every notification is ignored.
class QQGameProcMsgEventHandler : public IClientProcMsgEventHandler
{
public:
    void OnEvent0(_dword) override;
    void OnEvent1(_dword, _dword) override;
    void OnEvent2(_dword) override;
    void OnEvent3(_dword, _dword, _dword) override;
};

// The library's file name and exports.
extern const wchar_t* const _HALL_LIBRARY;
extern const char* const _HALL_CREATE_EXPORT;
extern const char* const _HALL_RELEASE_EXPORT;

struct DynamicLibrary;

// Loads the library from the folder (an absolute path) by its full path,
// never through the search path: only while its file is held, after its
// signature has passed the trust check with a signer listed for the hall,
// and when the module loaded is that file. False, with nothing loaded,
// otherwise.
bool LoadHallLibrary(DynamicLibrary& library, StringPtr folder);

typedef IClientProcMsgObject* (*CreateHallClientFunction)();
typedef void (*ReleaseHallClientFunction)(IClientProcMsgObject* client);

// Packet type 3: two numbers (b first) and two UTF-8 texts of at most 63 and
// 2047 bytes, each with its 16-bit byte count.
void BuildHallPacket3(MemBuffer& packet, int a, int b, StringPtr text1, StringPtr text2);
// Packet type 6: one UTF-8 text of at most 65535 bytes.
void BuildHallPacket6(MemBuffer& packet, StringPtr text);

} // namespace Tavro
