// Phase 5 of the firmware test. In a build with exceptions an allocation
// failure is a failed call like any other (a write returns 0 and sets the
// error indicator), and the file system stays usable. In a build without
// exceptions operator new cannot report failure and the program aborts, which
// this program cannot survive: allocation_abort.cpp shows that case.
#include <cstdio>

#include "harness.h"
#include "phases.h"
#include "vlfs.h"

void checkAllocationFailure() {
#if defined(__cpp_exceptions)
    // A write this far out asks for more memory than the board has (4 MiB).
    constexpr int64_t kFarOut = int64_t(64) << 20;
    VLFSFile* huge = vlfs_fopen("huge.bin", "wb");
    if (!CHECK(huge != nullptr)) return;
    CHECK(vlfs_fseek(huge, kFarOut, VLFS_SEEK_SET) == 0);
    CHECK(vlfs_fwrite("x", 1, 1, huge) == 0);
    CHECK(vlfs_ferror(huge) == 1);
    // The failed write left the file as it was: empty.
    CHECK(vlfs_fseek(huge, 0, VLFS_SEEK_END) == 0);
    CHECK(vlfs_ftell(huge) == 0);
    CHECK(vlfs_fclose(huge) == 0);
    CHECK(vlfs_remove("huge.bin") == 0);
    checkChangedFiles();
#else
    std::printf("skipped: without exceptions an allocation failure aborts (see allocation_abort)\n");
#endif
}
