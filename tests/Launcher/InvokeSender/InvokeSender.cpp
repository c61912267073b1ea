// Sends "_WM_INVOKE" with foreign pointers to a window of another process:
//   InvokeSender.exe <window handle in hex>
// as a hostile program holding the launcher window's handle would.
#include <windows.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc < 2)
        return 1;
    HWND window = (HWND) (uintptr_t) strtoull(argv[1], nullptr, 16);
    DWORD_PTR result = 0;
    // Addresses that mean nothing in the receiving process.
    SendMessageTimeoutW(window, WM_USER + 62, (WPARAM) 0x12345678, (LPARAM) 0x1000, SMTO_NORMAL, 10000, &result);
    PostMessageW(window, WM_USER + 62, (WPARAM) 0x12345678, (LPARAM) 0x1000);
    return 0;
}
