// ImageDecoder: the loading screen's images made from their bytes on a worker
// thread, in the order they were given. Decoding a picture (the first one
// above all, which readies the system's image codecs) takes tens of
// milliseconds: the script's loadImage only reads the bytes and hands them
// over, and the renderer takes the images once all are made.
#pragma once

#include <windows.h>

#include "Common/Array.h"
#include "Common/Types.h"

namespace Gdiplus
{
class Image;
}

namespace Tavro
{

class MemBuffer;
class WorkerThread;

class ImageDecoder
{
public:
    ImageDecoder();
    // Waits for a decode under way and deletes the images not taken. GDI+
    // must still run.
    ~ImageDecoder();

    ImageDecoder(const ImageDecoder&) = delete;
    ImageDecoder& operator=(const ImageDecoder&) = delete;

    // Queues the bytes (moved out of data) for the image of the caller's
    // slot. False, with data left as it was, when no worker could start.
    bool Add(MemBuffer& data, _dword slot);
    // True while an image given is not made yet.
    bool IsBusy() const;
    // Once none is busy: every image made since the last take, with its
    // slot, in the order given (null for bytes that are no image); false
    // while one is busy.
    bool Take(Array<Gdiplus::Image*>& images, Array<_dword>& slots);

    // The image made from the bytes; null when they are no image.
    static Gdiplus::Image* Decode(const MemBuffer& data);

private:
    struct Job;

    static bool RunTask(WorkerThread* worker, uintptr_t a, uintptr_t b);

    WorkerThread* mWorker;
    Array<Job*>   mJobs;
};

} // namespace Tavro
