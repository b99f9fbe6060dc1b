#pragma once
// What each thread of the process is for, as a set of roles the thread holds: set at its entry, asked by
// the thread checks. The main thread that runs the frame loop itself holds the main and the render role.
#include <cstdint>

namespace tavrix::util {

enum threadRole : uint32_t {
    ROLE_NONE = 0,
    ROLE_MAIN = 1u << 0,
    // The thread that owns the OpenGL context: "RenderThread", or main while it holds the context.
    ROLE_RENDER = 1u << 1,
    ROLE_LOGGER = 1u << 2,
    ROLE_TIMER = 1u << 3,
    ROLE_STARTUP = 1u << 4,
    ROLE_VFS_WORKER = 1u << 5,
    ROLE_TEXTURE_WORKER = 1u << 6,
    ROLE_SOUND_WORKER = 1u << 7,
    ROLE_UI_WORKER = 1u << 8,
};

// The calling thread's roles.
uint32_t threadRoles();
void setThreadRoles(uint32_t roles);
void addThreadRoles(uint32_t roles);
void dropThreadRoles(uint32_t roles);
// True when the calling thread holds at least one of the roles.
bool onThreadRole(uint32_t anyOf);

// The roles' names joined by '|' ("main|render"), "none" for the empty set.
struct roleNames {
    char text[160];
};
roleNames describeRoles(uint32_t roles);

} // namespace tavrix::util
