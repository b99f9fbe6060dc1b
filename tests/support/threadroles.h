#pragma once
// A test's thread standing in for one of the client's threads: it holds the roles (threadRole bits) as long
// as the object lives, as the client's own threads hold theirs from their entry.
#include <cstdint>

#include "platformlib/posix/threadrole.h"

namespace tavrix::test {

class actingAs {
public:
    explicit actingAs(uint32_t roles) : before(util::threadRoles()) { util::addThreadRoles(roles); }
    ~actingAs() { util::setThreadRoles(before); }
    actingAs(const actingAs&) = delete;
    actingAs& operator=(const actingAs&) = delete;

private:
    uint32_t before;
};

} // namespace tavrix::test
