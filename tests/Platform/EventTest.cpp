/*
 * Checks that CreateEventObject fills a caller's handle with an event that starts unsignalled and
 * is manual or automatic reset as asked. It also checks that an empty name gives a private event,
 * and that calling it again on the same handle closes the event already held there.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include "Platform/Event.h"
#include "Support/OwnName.h"

using namespace Tavro;

TEST(CreateEventObject, ResetModesAndInitialState)
{
    struct Case
    {
        bool mManual;
        DWORD mSecondWait;
    };
    // After one successful wait, a manual event is still signalled, while an automatic one has
    // reset itself, so a zero-timeout wait times out.
    const Case cases[] = {
        {true, WAIT_OBJECT_0}, // manual reset stays signalled
        {false, WAIT_TIMEOUT}, // automatic reset clears after one wait
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mManual ? "manual" : "automatic");
        HANDLE holder = _null;
        // The handle slot starts empty, so there is nothing for the call to close.
        ASSERT_TRUE(CreateEventObject(holder, c.mManual, L""));
        EXPECT_EQ(WaitForSingleObject(holder, 0), (DWORD) WAIT_TIMEOUT) << "starts not signalled";
        SetEvent(holder);
        EXPECT_EQ(WaitForSingleObject(holder, 0), (DWORD) WAIT_OBJECT_0);
        EXPECT_EQ(WaitForSingleObject(holder, 0), c.mSecondWait);
        CloseHandle(holder);
    }
}

TEST(CreateEventObject, NamedEventIsVisibleByNameAndRecreationClosesIt)
{
    std::wstring own = TavroTest::OwnName(L"TavroEventTest");
    const wchar_t* name = own.c_str();
    HANDLE holder = _null;
    ASSERT_TRUE(CreateEventObject(holder, false, name));
    HANDLE opened = OpenEventW(SYNCHRONIZE, FALSE, name);
    ASSERT_NE(opened, nullptr);
    CloseHandle(opened);

    // Recreating (unnamed) closes the only handle of the named event.
    ASSERT_TRUE(CreateEventObject(holder, false, L""));
    // The old handle was the named event's only one, so closing it removes the name and opening by
    // name finds nothing.
    EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, name), nullptr);
    CloseHandle(holder);
}

TEST(CreateEventObject, EmptyNameMakesUnnamedEvents)
{
    HANDLE first = _null, second = _null;
    ASSERT_TRUE(CreateEventObject(first, true, L""));
    ASSERT_TRUE(CreateEventObject(second, true, L""));
    SetEvent(first);
    // Signalling the first leaves the second unsignalled, so the two share no name.
    EXPECT_EQ(WaitForSingleObject(second, 0), (DWORD) WAIT_TIMEOUT) << "two unnamed events are distinct";
    CloseHandle(first);
    CloseHandle(second);
}
