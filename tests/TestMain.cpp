// Entry point shared by every test program.
#include <gtest/gtest.h>

#include "Platform/MainThread.h"

int main(int argc, char** argv)
{
    // The thread that runs the tests counts as the main (UI) thread, as the
    // thread that creates the first window does in the programs.
    Tavro::RecordMainThread();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
