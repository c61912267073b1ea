// Window messages that carry pointers: only a message that this thread sent
// to itself (or posted) carries addresses of this process that are meant for
// it; a message sent by another thread or process is refused before any of
// its pointers is read. Pointers of an accepted message are still checked
// before they are read.
#pragma once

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
// Those are only ever sent; a posted one comes from outside and is dropped
// by the message loop before any window sees it.
bool CarriesPointers(unsigned message);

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
