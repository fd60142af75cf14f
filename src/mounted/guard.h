// The barrier between the library's C++ and the C callers of the flat
// interface: no exception ever leaves a flat-interface call.
#ifndef VLFS_MOUNTED_GUARD_H
#define VLFS_MOUNTED_GUARD_H

#include <cerrno>

namespace vlfs_mounted {

// Runs `body` and returns its result; an exception it throws (an allocation
// failure: the library throws nothing else) gives `failure` instead, after
// `onFailure()` ran. Every operation is written so that such a failure
// leaves the state as it was or as documented. Wrap the body of every
// flat-interface call that can allocate. Builds without exceptions abort on
// an allocation failure instead, as the rest of such a program does.
template <typename Result, typename Body, typename OnFailure>
Result noThrow(Result failure, Body&& body, OnFailure&& onFailure) {
#if defined(__cpp_exceptions)
    try {
        return body();
    } catch (...) {
        onFailure();
        return failure;
    }
#else
    (void)failure, (void)onFailure;
    return body();
#endif
}

template <typename Result, typename Body>
Result noThrow(Result failure, Body&& body) {
    return noThrow(failure, static_cast<Body&&>(body), [] {});
}

// The failure handler of calls that report through errno.
inline void setOutOfMemory() { errno = ENOMEM; }

}  // namespace vlfs_mounted

#endif  // VLFS_MOUNTED_GUARD_H
