#include "platformlib/posix/threadrole.h"

#include <gtest/gtest.h>

#include <string>

#include "platformlib/posix/plainthread.h"
#include "platformlib/posix/thread.h"
#include "platformlib/util/threadcheck.h"

using namespace tavrix::util;

namespace {

struct rolesSeen {
    uint32_t seen = 0xFFFFFFFFu;
};

uint32_t namedEntry(thread* self)
{
    static_cast<rolesSeen*>(self->getArg())->seen = threadRoles();
    return 0;
}

void plainEntry(void* run) { static_cast<rolesSeen*>(run)->seen = threadRoles(); }

// Every kind of thread holds its role from its first instruction, through the thread object and the
// plain thread alike, and a thread made without one holds none; the creator's own roles stay its own.
TEST(threadRole, eachThreadHoldsTheRolesItWasMadeWith)
{
    setThreadRoles(ROLE_MAIN | ROLE_RENDER);
    for (const uint32_t roles : {uint32_t(ROLE_NONE), uint32_t(ROLE_RENDER), uint32_t(ROLE_LOGGER), uint32_t(ROLE_TIMER),
                                 uint32_t(ROLE_STARTUP), uint32_t(ROLE_VFS_WORKER), uint32_t(ROLE_TEXTURE_WORKER),
                                 uint32_t(ROLE_SOUND_WORKER), uint32_t(ROLE_UI_WORKER)}) {
        SCOPED_TRACE(describeRoles(roles).text);
        rolesSeen inNamed;
        thread named("role test", namedEntry, &inNamed, roles);
        ASSERT_EQ(JOIN_ENDED, named.join(60000));
        EXPECT_EQ(roles, inNamed.seen);

        rolesSeen run;
        uint32_t error = 0;
        tavrix::sys::plainThread* plain = tavrix::sys::startPlainThread(plainEntry, &run, &error, roles);
        ASSERT_NE(nullptr, plain) << error;
        tavrix::sys::joinPlainThread(plain);
        EXPECT_EQ(roles, run.seen);
    }
    EXPECT_EQ(uint32_t(ROLE_MAIN | ROLE_RENDER), threadRoles());
    dropThreadRoles(ROLE_RENDER);
    EXPECT_TRUE(onThreadRole(ROLE_MAIN | ROLE_UI_WORKER));
    EXPECT_FALSE(onThreadRole(ROLE_RENDER));
    setThreadRoles(ROLE_NONE);
}

TEST(threadRole, namesTheRolesItHolds)
{
    EXPECT_STREQ("none", describeRoles(ROLE_NONE).text);
    EXPECT_STREQ("main|render", describeRoles(ROLE_MAIN | ROLE_RENDER).text);
    EXPECT_STREQ("main|render|logger|timer|startup|VFS Worker|TextureMgr Worker|Sound Worker|UI Worker",
                 describeRoles(0xFFFFFFFFu).text);
}

void needsTheUIWorker() { TAVRIX_CHECK_THREAD(ROLE_UI_WORKER); }

uint32_t callNeedsTheUIWorker(thread*)
{
    needsTheUIWorker();
    return 0;
}

TEST(threadRole, aCheckOnTheRightThreadPasses)
{
    thread worker("UI Worker", callNeedsTheUIWorker, nullptr, ROLE_UI_WORKER | ROLE_LOGGER);
    ASSERT_EQ(JOIN_ENDED, worker.join(60000));
}

#ifndef NDEBUG
// The wrong thread ends the process with the fatal report, which names the function, the roles it expects
// and those the thread holds.
TEST(threadRoleDeathTest, aCheckOnTheWrongThreadIsFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            thread worker("Sound Worker", callNeedsTheUIWorker, nullptr, ROLE_SOUND_WORKER);
            worker.join(60000);
        },
        testing::ExitedWithCode(1),
        "An Fatal Error occured,.*::needsTheUIWorker called on the wrong thread: expects UI Worker, found Sound "
        "Worker.*Function: .*::needsTheUIWorker");
}
#else
// A release build compiles the check out: the wrong thread goes on.
TEST(threadRole, aReleaseBuildDoesNotCheck)
{
    thread worker("Sound Worker", callNeedsTheUIWorker, nullptr, ROLE_SOUND_WORKER);
    ASSERT_EQ(JOIN_ENDED, worker.join(60000));
}
#endif

} // namespace
