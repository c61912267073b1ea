// A stand-in for the game hall's messaging library, for tests. It exports
// the two functions the launcher looks up by name and serves a client object
// whose operations sit in the slots the launcher calls:
//   0 initialise, 1 connect (UTF-8), 2 unused, 3 is connected, 4 send,
//   5 set event handler.
// Environment variables steer it:
//   TAVRO_HALL_JOURNAL  file that gets one line per call ("create", "init",
//                       "handler", "connect <text>", "release", ...)
//   TAVRO_HALL_PACKETS  file to which send appends each packet as it came
//   TAVRO_HALL_MODE     "noinit", "noconnect", "disconnected", "senderror"
//                       or "nocreate" make that step fail
#include <windows.h>

#include <string>

namespace
{

std::string Variable(const char* name)
{
    char value[1024];
    DWORD length = GetEnvironmentVariableA(name, value, sizeof(value));
    return length > 0 && length < sizeof(value) ? std::string(value, length) : std::string();
}

void Append(const char* variable, const void* data, size_t size)
{
    std::string path = Variable(variable);
    if (path.empty())
        return;
    HANDLE file = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(file, data, (DWORD) size, &written, nullptr);
    CloseHandle(file);
}

void Journal(const std::string& line)
{
    std::string text = line + "\n";
    Append("TAVRO_HALL_JOURNAL", text.data(), text.size());
}

bool Mode(const char* mode)
{
    return Variable("TAVRO_HALL_MODE") == mode;
}

} // namespace

// The launcher's handler. Declared outside the unnamed namespace: its
// implementations live in the launcher, not in this library.
struct EventHandler
{
    virtual void OnEvent0(unsigned) = 0;
    virtual void OnEvent1(unsigned, unsigned) = 0;
    virtual void OnEvent2(unsigned) = 0;
    virtual void OnEvent3(unsigned, unsigned, unsigned) = 0;
};

namespace
{

struct Client
{
    virtual int Initialize()
    {
        Journal("init");
        return Mode("noinit") ? 0 : 1;
    }
    virtual int Connect(const char* text)
    {
        Journal(std::string("connect ") + text);
        return Mode("noconnect") ? 0 : 1;
    }
    virtual void Reserved() { Journal("slot 2"); }
    virtual int IsConnected() { return Mode("disconnected") ? 0 : 1; }
    virtual unsigned Send(unsigned count, const unsigned char* bytes)
    {
        Journal("send " + std::to_string(count));
        Append("TAVRO_HALL_PACKETS", bytes, count);
        return Mode("senderror") ? 7 : 0;
    }
    virtual void SetEventHandler(EventHandler* handler)
    {
        Journal("handler");
        // The launcher's handler must take every notification.
        handler->OnEvent0(1);
        handler->OnEvent1(1, 2);
        handler->OnEvent2(3);
        handler->OnEvent3(4, 5, 6);
    }
    virtual ~Client() {}
};

} // namespace

extern "C" __declspec(dllexport) Client* CreateClientProcMsgObject()
{
    Journal("create");
    return Mode("nocreate") ? nullptr : new Client();
}

extern "C" __declspec(dllexport) void ReleaseClientProcMsgObject(Client* client)
{
    Journal("release");
    delete client;
}
