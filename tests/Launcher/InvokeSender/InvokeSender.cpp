// Sends a pointer-carrying message with foreign pointers to a window of
// another process:
//   InvokeSender.exe <window handle in hex> [message number in hex]
// as a hostile program holding the launcher window's handle would. The
// message is "_WM_INVOKE" unless another is named. The pages test also runs
// it as a command line that a menu command starts, to see that it ran.
#include <windows.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc < 2)
        return 1;
    HWND window = (HWND) (uintptr_t) strtoull(argv[1], nullptr, 16);
    UINT message = argc > 2 ? (UINT) strtoul(argv[2], nullptr, 16) : WM_USER + 62;
    DWORD_PTR result = 0;
    // Addresses that mean nothing in the receiving process.
    SendMessageTimeoutW(window, message, (WPARAM) 0x12345678, (LPARAM) 0x1000, SMTO_NORMAL, 10000, &result);
    PostMessageW(window, message, (WPARAM) 0x12345678, (LPARAM) 0x1000);
    return 0;
}
