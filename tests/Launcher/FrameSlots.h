// Test helper: the frames' table for a test's own frame windows, handed
// back when it goes.
#pragma once

#include "Launcher/Window/FrameWindow.h"

struct FrameSlots
{
    Tavro::FrameWindow* mFrames[Tavro::FrameWindow::_SLOTS] = {};
    FrameSlots() { Tavro::FrameWindow::sSlots = mFrames; }
    ~FrameSlots() { Tavro::FrameWindow::sSlots = nullptr; }
};
