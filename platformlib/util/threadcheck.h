#pragma once
// TAVRIX_CHECK_THREAD(roles): a function whose contract names its thread ends with the fatal report when
// the calling thread holds none of the roles. Debug builds only; a release build compiles it out.
#include "platformlib/posix/threadrole.h"
#include "platformlib/util/exception.h"

#ifdef NDEBUG
#define TAVRIX_CHECK_THREAD(roles) ((void)0)
#else
#define TAVRIX_CHECK_THREAD(roles)                                                                                  \
    do {                                                                                                            \
        const uint32_t tavrixExpectedRoles_ = (roles);                                                              \
        if (!::tavrix::util::onThreadRole(tavrixExpectedRoles_))                                                    \
            TAVRIX_FATAL("%s called on the wrong thread: expects %s, found %s\n", TAVRIX_FUNC,                      \
                         ::tavrix::util::describeRoles(tavrixExpectedRoles_).text,                                  \
                         ::tavrix::util::describeRoles(::tavrix::util::threadRoles()).text);                         \
    } while (0)
#endif
