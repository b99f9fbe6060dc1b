// The roles the client's worker threads hold while they run a module's work: the timer workers, the
// content store's workers, the start-up executor and the UI Worker, each reached through its module.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>

#include "client/orderedasyncstartupmgr.h"
#include "client/timer.h"
#include "client/vfs.h"
#include "platformlib/posix/threadrole.h"
#include "ui/uifixture.h"

namespace tavrix::test {
namespace {

// The roles of the thread that ran the work, once it ran.
struct rolesSeen {
    std::atomic<uint32_t> roles{0};
    std::atomic<bool> ran{false};

    void record()
    {
        roles.store(util::threadRoles());
        ran.store(true);
    }
};

rolesSeen inStartupStep;

bool onTimer(int32_t, void* seen, void*)
{
    static_cast<rolesSeen*>(seen)->record();
    return true;
}

void onLoaded(const char*, void* data, uint32_t, void* seen, void*)
{
    static_cast<rolesSeen*>(seen)->record();
    if (data)
        vfs::releaseFile(data);
}

void onUITask(void* seen, void*) { static_cast<rolesSeen*>(seen)->record(); }

void startupStep() { inStartupStep.record(); }

using threadKindsTest = uiFixture;

TEST_F(threadKindsTest, eachWorkerHoldsItsOwnRoleOnly)
{
    startUI();
    addFile("data/kinds.txt", "kinds");
    rolesSeen inTimer;
    rolesSeen inContentLoad;
    rolesSeen inUITask;
    timer_addOnce(getTimeMs(), onTimer, &inTimer, nullptr);
    vfs::asyncLoad("data/kinds.txt", onLoaded, &inContentLoad, nullptr);
    ui::postTask(onUITask, &inUITask, nullptr);
    orderedAsyncStartupMgr::init();
    orderedAsyncStartupMgr::add("kinds", startupStep);
    orderedAsyncStartupMgr::start();

    const struct {
        const char* kind;
        rolesSeen& seen;
        uint32_t role;
    } kinds[] = {
        {"timer worker", inTimer, util::ROLE_TIMER},
        {"VFS Worker", inContentLoad, util::ROLE_VFS_WORKER},
        {"UI Worker", inUITask, util::ROLE_UI_WORKER},
        {"start-up executor", inStartupStep, util::ROLE_STARTUP},
    };
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.kind);
        ASSERT_TRUE(eventually([&] { return k.seen.ran.load(); }));
        EXPECT_STREQ(util::describeRoles(k.role).text, util::describeRoles(k.seen.roles.load()).text);
    }
    EXPECT_TRUE(orderedAsyncStartupMgr::cleanup());
}

} // namespace
} // namespace tavrix::test
