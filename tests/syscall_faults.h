// Fault injection at the host I/O seam: every entry of the library's system
// call table (platform/syscalls.h) is wrapped so that a test can count the
// calls an operation makes and make the k-th of them fail, or run an action
// right after a chosen call.
#ifndef VLFS_TESTS_SYSCALL_FAULTS_H
#define VLFS_TESTS_SYSCALL_FAULTS_H

#include <errno.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <type_traits>

#include "platform/syscalls.h"

namespace syscall_faults {

using vlfs_platform::Syscalls;

struct State {
    std::atomic<uint64_t> calls{0};
    uint64_t failAt = 0;  // 0: none
    bool failed = false;
};

inline State& state() {
    static State s;
    return s;
}

// The entries the wrappers call: the table as it was when the injection
// began, so that a test may change the host first (refuse anonymous files,
// say) and inject faults on top.
inline Syscalls& base() {
    static Syscalls b;
    return b;
}

// True when the two table entries are the same (entries of different types
// never are).
template <auto A, auto B>
constexpr bool kSame = false;
template <auto A>
constexpr bool kSame<A, A> = true;

// The errno an injected failure of `M` reports: a full disk where a write or
// a reservation fails, an I/O error elsewhere.
template <auto M>
int injectedError() {
    if constexpr (kSame<M, &Syscalls::write> || kSame<M, &Syscalls::fallocate> ||
                  kSame<M, &Syscalls::posixFallocate> || kSame<M, &Syscalls::sendfile>)
        return ENOSPC;
    return EIO;
}

template <auto M, typename F>
struct Wrapper;

template <auto M, typename R, typename... A>
struct Wrapper<M, R (*)(A...)> {
    static R call(A... args) {
        State& s = state();
        const uint64_t n = ++s.calls;
        if (s.failAt == 0 || n != s.failAt) return (base().*M)(args...);
        s.failed = true;
        // A descriptor is released even when closing it reports an error, as
        // on Linux.
        if constexpr (kSame<M, &Syscalls::close> || kSame<M, &Syscalls::closedir>) (base().*M)(args...);
        errno = injectedError<M>();
        if constexpr (std::is_pointer_v<R>) {
            return nullptr;
        } else {
            return R(-1);
        }
    }
};

template <auto M>
void wrap() {
    using F = std::remove_reference_t<decltype(vlfs_platform::sys.*M)>;
    vlfs_platform::sys.*M = &Wrapper<M, F>::call;
}

// Wraps every entry while it lives; puts the real ones back afterwards.
class Injection {
public:
    Injection() {
        base() = vlfs_platform::sys;
        wrap<&Syscalls::open>();
        wrap<&Syscalls::openat>();
        wrap<&Syscalls::close>();
        wrap<&Syscalls::read>();
        wrap<&Syscalls::write>();
        wrap<&Syscalls::lseek>();
        wrap<&Syscalls::sendfile>();
        wrap<&Syscalls::fstat>();
        wrap<&Syscalls::fstatat>();
        wrap<&Syscalls::fcntl>();
        wrap<&Syscalls::fsync>();
        wrap<&Syscalls::fallocate>();
        wrap<&Syscalls::posixFallocate>();
        wrap<&Syscalls::ftruncate>();
        wrap<&Syscalls::fchmod>();
        wrap<&Syscalls::fchown>();
        wrap<&Syscalls::readlink>();
        wrap<&Syscalls::linkat>();
        wrap<&Syscalls::renameat>();
        wrap<&Syscalls::unlinkat>();
        wrap<&Syscalls::fdopendir>();
        wrap<&Syscalls::readdir>();
        wrap<&Syscalls::closedir>();
        arm(0);
    }
    ~Injection() { vlfs_platform::sys = vlfs_platform::realSyscalls(); }
    Injection(const Injection&) = delete;
    Injection& operator=(const Injection&) = delete;

    // Counts from zero again; the k-th call from now fails (none for 0).
    void arm(uint64_t k) {
        state().calls = 0;
        state().failAt = k;
        state().failed = false;
    }
    uint64_t calls() const { return state().calls; }
    bool failed() const { return state().failed; }
};

// Runs `reset`, then `operation` with call k failing, for k = 1, 2, ...
// until an operation no longer reaches its k-th call; `check(failed, ok)`
// sees each run's result. Returns the number of failures injected.
inline uint64_t failEachCall(const std::function<void()>& reset, const std::function<bool()>& operation,
                             const std::function<void(uint64_t k, bool ok)>& check) {
    Injection injection;
    for (uint64_t k = 1;; ++k) {
        injection.arm(0);
        reset();
        injection.arm(k);
        const bool ok = operation();
        const bool failed = injection.failed();
        injection.arm(0);
        if (!failed) {
            check(0, ok);
            return k - 1;
        }
        check(k, ok);
    }
}

}  // namespace syscall_faults

#endif  // VLFS_TESTS_SYSCALL_FAULTS_H
