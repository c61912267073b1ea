// BucketKey: the secret of the bucket hashes of hash tables. Names and
// digests read from files, packages and servers cannot be chosen to share a
// chain when the hash they fall into depends on a key that each process draws
// for itself and never shows. Text keys are hashed with SipHash-2-4 under it.
#pragma once

#include "Common/String.h"
#include "Common/Types.h"

namespace Tavro
{

struct BucketKey
{
    _qword mWords[2];   // k0 and k1 of SipHash

    // A fresh key.
    static BucketKey Draw();

    // The process's key: drawn at the first call, the same ever after.
    static const BucketKey& OfProcess();

    // SipHash-2-4 of the bytes under the key.
    _qword Hash(const void* data, size_t bytes) const;
};

// The bucket hash of hash tables with text keys: SipHash-2-4 of every code
// unit of the text under the process's key, folded to 32 bits. Texts that
// differ only in case hash apart, unlike StringPtr::HashSeeded. The value
// lasts only as long as the process: never store it.
_dword TextBucketHash(StringPtr text);

// Fills the words with secret random bits: the system's generator, or, when
// it fails, a mix of what differs between runs and machines.
void DrawSecretWords(_qword* words, _dword count);

} // namespace Tavro
