// MicroClient: the launcher's application record.
#include "Launcher/MicroClient.h"

#include "Launcher/FrameWindow.h"

namespace Tavro
{

MicroClient::MicroClient()
{
    for (_dword i = 0; i < _FRAME_SLOTS; i++)
        mFrames[i] = _null;
}

MicroClient::~MicroClient()
{
    // A frame clears its own slot as it goes.
    for (_dword i = 0; i < _FRAME_SLOTS; i++)
        delete mFrames[i];
}

} // namespace Tavro
