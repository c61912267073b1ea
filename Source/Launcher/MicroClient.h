// MicroClient: the launcher's application record, one instance for the
// process (created before WinMain, destroyed after it returns).
//
// It holds what the launch script configures and the state that the stages,
// hooks and jobs share. So far: the seven frame-window slots.
#pragma once

#include "Common/Singleton.h"
#include "Common/Types.h"

namespace Tavro
{

class FrameWindow;

class MicroClient : public Singleton<MicroClient>
{
public:
    static const _dword _FRAME_SLOTS = 7;

    // Frame windows by index (0 main frame, 1 server drop-down, 2 boss-key
    // settings, 3 confirm prompt, 4 and 5 plug-in dialogs, 6 copying
    // dialog); owned by the record.
    FrameWindow* mFrames[_FRAME_SLOTS];

    MicroClient();
    // Deletes the frame windows.
    ~MicroClient();
};

} // namespace Tavro
