// A file held open while nobody may write, replace, rename or delete it: from
// before its check until the code in it has been loaded or started, so that
// the bytes checked are the bytes that run.
#pragma once

#include "Common/String.h"

namespace Tavro
{

struct AcceptedSigners;

class HeldFile
{
public:
    HeldFile();
    ~HeldFile();

    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    // Releases what is held, then opens the file for reading, sharing only
    // reading with others; false when it cannot be opened (logged).
    bool Hold(StringPtr path);

    // Holds the file and checks its signature and signer (VerifyFileSigner);
    // false, with nothing held, when either fails.
    bool HoldSigned(StringPtr path, const AcceptedSigners& accepted);

    void Release();

    bool IsHeld() const { return mHandle != _null; }

    // True when the held file begins as an executable image does ("MZ"); a
    // held file that cannot be read counts as one, so that it must pass the
    // signature check; false while nothing is held.
    bool IsExecutableImage() const;

    // True when the file at path is the held one (the same volume and file
    // index); false while nothing is held or the file cannot be opened.
    bool IsSameFile(StringPtr path) const;

private:
    void* mHandle;   // the open file; null while nothing is held
};

} // namespace Tavro
