// The encoding of a call sequence, shared by the fuzz target and the seed
// generator. An input is a run of calls; each call is one opcode byte (taken
// modulo kOpCount) followed by its argument bytes, listed beside each
// opcode. Missing bytes at the end of the input read as 0.
#ifndef VLFS_FUZZ_CALLS_OPS_H
#define VLFS_FUZZ_CALLS_OPS_H

#include <cstdint>

enum class Op : uint8_t {
    kMount,       // image, how (bit 0: in place); image: 0 sample, 1 empty, 2 a copy of the current image,
                  // 3 a chain image (see kChain*), 4 the bytes of the last in-place mount again,
                  // 5+ a length byte and raw bytes
    kUnmount,     //
    kOpen,        // slot, path, mode
    kReopen,      // slot, path, mode
    kClose,       // slot
    kRead,        // slot, size, count
    kWrite,       // slot, size, count, fill
    kSeek,        // slot, offset, origin
    kQuery,       // slot, what: ftell, feof, ferror, clearerr
    kFlush,       // slot
    kGetc,        // slot
    kUngetc,      // slot, byte (0 gives -1, 1 gives 256)
    kReadWhole,   // path
    kWriteWhole,  // path, length (two bytes), fill, and for length 0 a byte: even passes null data
    kRemove,      // path
    kRename,      // path, path
    kRegister,    // as kWriteWhole
    kClearVirtual,
    kSetLimit,  // index into the table of mount limits (calls_input.h)
    kCount
};

constexpr uint8_t kOpCount = uint8_t(Op::kCount);

// Paths are picked from a small set whose members collide after
// normalisation (see calls_input.h); slots hold open handles.
constexpr uint8_t kPathCount = 16;
constexpr uint8_t kSlotCount = 4;

// The arguments of a chain image (kMount with image 3): cluster length
// (taken modulo kChainClusterLength, plus 1), cluster count (modulo
// kChainClusters, plus 1), one link byte per cluster (modulo count + 1: that
// many is the end of chain, else cluster 2 + the value), the file's size
// (two bytes) and a byte whose bit 0 asks for a size of nearly 4 GiB instead,
// which is only made while a mount limit is set.
constexpr uint8_t kChainClusterLength = 16;
constexpr uint8_t kChainClusters = 8;

#endif  // VLFS_FUZZ_CALLS_OPS_H
