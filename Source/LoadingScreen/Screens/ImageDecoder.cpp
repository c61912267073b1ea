// ImageDecoder: images made on a worker thread.
#include "LoadingScreen/Screens/ImageDecoder.h"

#include <objidl.h>
#include <gdiplus.h>

#include <new>

#include "Common/MemBuffer.h"
#include "Common/Memory.h"
#include "Platform/GdiplusPictures.h"
#include "Platform/WorkerThread.h"

namespace Tavro
{

// The worker owns a job's bytes and image until it marks it done.
struct ImageDecoder::Job
{
    // The bytes to decode. The worker clears them once the image is made, and Add moves them back
    // to the caller when no worker starts.
    MemBuffer       mData;
    _dword          mSlot = 0;
    // Stays null for bytes that are no image. After Take, the image belongs to the caller.
    Gdiplus::Image* mImage = _null;
    // The worker writes 1 with an interlocked exchange after storing mImage, so a thread that
    // reads 1 also sees the image.
    volatile LONG   mDone = 0;
};

namespace
{

bool IsDone(const volatile LONG& done)
{
    // Swapping 0 for 0 never changes the value, so the call works as an atomic read with a full
    // barrier.
    return InterlockedCompareExchange(const_cast<volatile LONG*>(&done), 0, 0) != 0;
}

} // namespace

ImageDecoder::ImageDecoder() : mWorker(_null)
{
}

ImageDecoder::~ImageDecoder()
{
    // Deleting the worker lets a decode under way finish; queued ones are
    // dropped.
    delete mWorker;
    // The worker goes before its jobs are freed, because it writes into them. A queued job's image
    // is still null, so deleting it does nothing.
    mWorker = _null;
    for (_dword i = 0; i < mJobs.GetLength(); i++)
    {
        delete mJobs[i]->mImage;
        delete mJobs[i];
    }
    mJobs.FreeData();
}

Gdiplus::Image* ImageDecoder::Decode(const MemBuffer& data)
{
    if (data.GetSize() == 0)
        return _null;
    IStream* stream = GdiplusPictures::CopyToStream(data.GetData(), data.GetSize());
    if (stream == _null)
        return _null;
    Gdiplus::Image* image = GdiplusPictures::DecodeStream(stream);
    stream->Release();
    return image;
}

bool ImageDecoder::RunTask(WorkerThread*, uintptr_t a, uintptr_t)
{
    Job* job = reinterpret_cast<Job*>(a);
    // Runs on the worker thread.
    job->mImage = Decode(job->mData);
    job->mData.Clear();
    // This is the last write to the job: once it is seen, the owner may take and delete the job.
    InterlockedExchange(&job->mDone, 1);
    return _false;
}

bool ImageDecoder::Add(MemBuffer& data, _dword slot)
{
    Job* job = new (std::nothrow) Job();
    if (job == _null || mJobs.Add(job) == (_dword) -1)
    {
        delete job;
        return _false;
    }
    job->mData.MoveFrom(data);
    job->mSlot = slot;
    if (mWorker != _null)
    {
        mWorker->AddTask(&RunTask, reinterpret_cast<uintptr_t>(job), 0);
        mWorker->Wake();
        return _true;
    }
    // The first job starts the thread, and later jobs are queued on it.
    mWorker = WorkerThread::RunTaskOnNewThread(&RunTask, reinterpret_cast<uintptr_t>(job));
    if (mWorker != _null)
        return _true;
    // No thread could start, so the bytes go back to the caller and the job leaves mJobs, which
    // keeps IsBusy from waiting on a job nobody will finish.
    data.MoveFrom(job->mData);
    mJobs.Remove(job);
    delete job;
    return _false;
}

bool ImageDecoder::IsBusy() const
{
    for (_dword i = 0; i < mJobs.GetLength(); i++)
        if (!IsDone(mJobs[i]->mDone))
            return _true;
    return _false;
}

bool ImageDecoder::Take(Array<Gdiplus::Image*>& images, Array<_dword>& slots)
{
    if (IsBusy())
        return _false;
    for (_dword i = 0; i < mJobs.GetLength(); i++)
    {
        // Null images are added too, so images and slots keep the same length and matching order.
        images.Add(mJobs[i]->mImage);
        slots.Add(mJobs[i]->mSlot);
        // Only the job is deleted; its image now belongs to the caller.
        delete mJobs[i];
    }
    mJobs.FreeData();
    return _true;
}

} // namespace Tavro
