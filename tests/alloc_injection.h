// Allocation-failure injection for the tests of one executable: replaces the
// global operator new and delete so that, once armed, the k-th allocation
// throws std::bad_alloc, and counts live allocations so that a test can tell
// that everything an operation took was given back.
//
// Include it from exactly one file of a test executable: it defines the
// replacement operators. They allocate with malloc, which AddressSanitizer
// still tracks, so LeakSanitizer sees every block.
#ifndef VLFS_TESTS_ALLOC_INJECTION_H
#define VLFS_TESTS_ALLOC_INJECTION_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define VLFS_HAVE_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
#define VLFS_HAVE_LSAN 1
#endif
#endif

namespace alloc_injection {

// The injector's state. `failAt` counts allocations from the arming, from 1;
// only that one fails, after which the injector disarms itself.
struct Injector {
    bool armed = false;
    uint64_t failAt = 0;
    uint64_t seen = 0;
    bool fired = false;
    size_t failedSize = 0;  // bytes the failed request asked for
    int64_t live = 0;       // blocks allocated and not yet freed, armed or not
    size_t largest = 0;     // the largest request granted, armed or not; reset by tests
};

inline Injector& injector() {
    static Injector state;
    return state;
}

inline void* allocate(size_t n) {
    Injector& in = injector();
    if (in.armed && ++in.seen == in.failAt) {
        in.armed = false;
        in.fired = true;
        in.failedSize = n;
        throw std::bad_alloc();
    }
    void* p = std::malloc(n == 0 ? 1 : n);
    if (p == nullptr) throw std::bad_alloc();
    ++in.live;
    in.largest = n > in.largest ? n : in.largest;
    return p;
}

inline void release(void* p) {
    if (p == nullptr) return;
    --injector().live;
    std::free(p);
}

// Runs `operation` once with the `k`-th allocation failing. Returns whether a
// failure was injected; `threw` says whether std::bad_alloc left the call.
inline bool runWithFailure(uint64_t k, const std::function<void()>& operation, bool* threw) {
    Injector& in = injector();
    in.seen = 0;
    in.fired = false;
    in.failAt = k;
    in.armed = true;
    *threw = false;
    try {
        operation();
    } catch (const std::bad_alloc&) {
        *threw = true;
    }
    in.armed = false;
    return in.fired;
}

// For k = 1, 2, ...: `setup` builds the starting state, `operation` runs with
// the k-th allocation failing, `check(injected, threw)` judges the outcome
// and `teardown` gives everything back, after which as many blocks must be
// live as before `setup` (so statics must be made before the first call).
// Stops after the first run in which no allocation
// failed (the operation completed) and returns how many failures it injected.
inline uint64_t failEachAllocation(const std::function<void()>& setup, const std::function<void()>& operation,
                                   const std::function<void(bool injected, bool threw)>& check,
                                   const std::function<void()>& teardown) {
    const bool failedEarlier = ::testing::Test::HasFailure();
    for (uint64_t k = 1;; ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k) + " fails");
        const int64_t liveBefore = injector().live;
        setup();
        bool threw = false;
        const bool injected = runWithFailure(k, operation, &threw);
        check(injected, threw);
        teardown();
        EXPECT_EQ(injector().live, liveBefore) << "blocks not given back";
        // A first failure is enough; the same one for every k would bury it.
        if (!injected || (!failedEarlier && ::testing::Test::HasFailure())) return k - 1;
    }
}

// LeakSanitizer's verdict so far: true when it finds no leak (or is absent).
inline bool noLeaks() {
#if defined(VLFS_HAVE_LSAN)
    return __lsan_do_recoverable_leak_check() == 0;
#else
    return true;
#endif
}

}  // namespace alloc_injection

void* operator new(size_t n) { return alloc_injection::allocate(n); }
void* operator new[](size_t n) { return alloc_injection::allocate(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
    try {
        return alloc_injection::allocate(n);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](size_t n, const std::nothrow_t& tag) noexcept { return operator new(n, tag); }
void operator delete(void* p) noexcept { alloc_injection::release(p); }
void operator delete[](void* p) noexcept { alloc_injection::release(p); }
void operator delete(void* p, size_t) noexcept { alloc_injection::release(p); }
void operator delete[](void* p, size_t) noexcept { alloc_injection::release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { alloc_injection::release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { alloc_injection::release(p); }

#endif  // VLFS_TESTS_ALLOC_INJECTION_H
