/*
 * Keeps each thread's roles as a thread-local bit set that the setters overwrite, extend or clear,
 * and turns a set into readable names for logs. Bits beyond the name table are left out of the
 * description.
 */
#include "platformlib/posix/threadrole.h"

#include <cstring>

namespace tavrix::util {
namespace {

// A thread holds no role until it sets its own.
thread_local uint32_t heldRoles = ROLE_NONE;

// In the order of the role bits.
constexpr const char* ROLE_NAMES[] = {"main", "render", "logger", "timer", "startup", "VFS Worker", "TextureMgr Worker",
                                      "Sound Worker", "UI Worker"};

void append(roleNames& names, const char* text)
{
    const std::size_t used = std::strlen(names.text);
    // One byte is kept for the terminator; strncat stops there, so a long set is cut short.
    const std::size_t room = sizeof(names.text) - used - 1;
    std::strncat(names.text, text, room);
}

} // namespace

uint32_t threadRoles() { return heldRoles; }

void setThreadRoles(uint32_t roles) { heldRoles = roles; }

void addThreadRoles(uint32_t roles) { heldRoles |= roles; }

void dropThreadRoles(uint32_t roles) { heldRoles &= ~roles; }

bool onThreadRole(uint32_t anyOf) { return (heldRoles & anyOf) != 0; }

roleNames describeRoles(uint32_t roles)
{
    roleNames names{};
    for (uint32_t bit = 0; bit < sizeof(ROLE_NAMES) / sizeof(ROLE_NAMES[0]); ++bit) {
        if ((roles & (1u << bit)) == 0)
            continue;
        if (names.text[0] != '\0')
            append(names, "|");
        append(names, ROLE_NAMES[bit]);
    }
    if (names.text[0] == '\0')
        append(names, "none");
    return names;
}

} // namespace tavrix::util
