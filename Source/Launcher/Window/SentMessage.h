// Window messages that carry pointers: only a message that this thread sent
// to itself carries addresses of this process that are meant for it; a
// message sent by another thread or process, or posted by anyone, is refused
// before any of its pointers is read. Pointers of an accepted message are
// still checked before they are read.
#pragma once

#include <windows.h>

#include <cstddef>

namespace Tavro
{

namespace SentMessage
{

// True unless the message being handled was sent by another thread or
// process (InSendMessageEx answers ISMEX_NOSEND; a message whose sender was
// already released with ReplyMessage does not count as this thread's).
bool IsFromThisThread();

// True for the messages whose parameters carry pointers: the launcher's
// "_WM_INVOKE" and QQ-page messages and the pages' name and console texts.
// Those are only ever sent to the launcher's windows; a posted one comes
// from outside (any program may post to a window). Other windows of the
// thread (the engine's, the controls') use these numbers for their own
// messages, posted or sent, and are left alone.
bool CarriesPointers(unsigned message);

// Lets the calling thread's window procedures tell a posted message from a
// sent one: a hook (WH_GETMESSAGE, once per thread) notes each message that
// any loop of the thread takes from the queue, the launcher's own loop, a
// message box's or a retry's alike. False when the hook cannot be set.
bool WatchPostedMessages();

// True when the message that a launcher window procedure is handling carries
// pointers and is the posted one that the thread's loop has just taken from
// the queue for this window: the procedure drops it (logged) before anything
// reads its parameters. Every launcher window procedure asks first.
bool IsPostedPointerMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// True when size bytes at the address are committed and readable; false for
// null.
bool IsReadable(const void* address, size_t size);

// True when the bytes are also writable.
bool IsWritable(void* address, size_t size);

// True when the text and its NUL, at most maxChars characters before it,
// are readable; false for null.
bool IsReadableText(const wchar_t* text, size_t maxChars);

} // namespace SentMessage

} // namespace Tavro
