/*
 * Turns the codec's and the system's accounts of failures into one-line messages for a person.
 * describeLoadFailure switches on the loader's failed check, taking numbers from the LoadFailure
 * and region geometry from the report's superblock. Failures on one entry's cluster chain share an
 * "entry I (name): " prefix and are worded by chainProblem. Names read from the image pass through
 * printable, and end offsets through endByte. The plan, walk and read messages fall back to the
 * system's strerror text where the codec gives no reason of its own.
 */
#include "host/reasons.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>

namespace vlfs_host {

namespace {

using vlfs_image::LoadCheck;
using vlfs_image::LoadFailure;
using vlfs_image::LoadReport;

// Numbers in messages are plain decimal.
std::string num(uint64_t v) { return std::to_string(v); }

// The loader reports an end that would pass 2^64 - 1 as 2^64 - 1.
std::string endByte(uint64_t v) {
    // The loader's saturated value cannot be a real end, so it is worded as passing 2^64 rather
    // than printed as a number.
    return v == std::numeric_limits<uint64_t>::max() ? "past byte 2^64" : "at byte " + num(v);
}

// Names come from the image: control bytes would break the one-line message.
std::string printable(const std::string& name) {
    std::string out;
    for (unsigned char c : name) {
        // Bytes below 0x20 and DEL are escaped, and so is the backslash itself, so a literal
        // "\x0a" in a name cannot pass for an escape. For example, a name a, newline, b prints as
        // a\x0ab.
        if (c < 0x20 || c == 0x7f || c == '\\') {
            char hex[5];
            // Every escaped byte is at most 0x7f, so "\x" plus two hex digits plus the terminator
            // fill the five bytes exactly.
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += char(c);
        }
    }
    return out;
}

// "allocation table (block 1, 3 blocks of 512 bytes)": where the superblock
// puts a region, in its own units.
std::string region(const char* what, uint32_t start, uint32_t blocks, uint32_t blockSize) {
    return std::string(what) + " (block " + num(start) + ", " + num(blocks) + " blocks of " + num(blockSize) +
           " bytes)";
}

// The tail of every "lies outside the image" message.
std::string beyondImage(const LoadFailure& w) { return ", beyond the image's " + num(w.limit) + " bytes"; }

// The part of the message after "entry I (name): ".
std::string chainProblem(const LoadFailure& w) {
    // Shared by the checks met partway through a chain: it tells how many of the entry's bytes
    // were already walked.
    const std::string progress = " after " + num(w.copied) + " of " + num(w.size) + " bytes";
    switch (w.check) {
        case LoadCheck::kClusterTooLow:
            // With nothing copied, the bad cluster is the entry's first cluster, so the message
            // words it that way. Otherwise the chain reached it later.
            if (w.copied == 0)
                return "first cluster " + num(w.cluster) +
                       " is below 2, the first data cluster, for a file of " + num(w.size) + " bytes";
            return "chain reaches cluster " + num(w.cluster) + ", below 2, the first data cluster," +
                   progress;
        case LoadCheck::kClusterOutsideTable:
            return "cluster " + num(w.cluster) + progress + " lies beyond the allocation table's " +
                   num(w.limit) + " entries";
        case LoadCheck::kClusterOutsideImage:
            return "cluster " + num(w.cluster) + progress + " ends " + endByte(w.value) + beyondImage(w);
        case LoadCheck::kChainEnds:
            // A link of 0 is worded as a break. Any other value that stopped the chain is worded
            // as an early end.
            if (w.value == 0)
                return "chain breaks at cluster " + num(w.cluster) + " (its link is 0)" + progress;
            return "chain ends at cluster " + num(w.cluster) + progress;
        // The only other check that describeLoadFailure hands here is kFileTooLarge.
        default:
            return "its " + num(w.size) + " bytes cannot be held in memory";
    }
}

}  // namespace

std::string describeLoadFailure(const LoadFailure& w, const LoadReport& report) {
    const vlfs_image::VlFsSuperblock& sb = report.superblock;
    switch (w.check) {
        case LoadCheck::kTooShort:
            // value carries the image's actual length, which is compared with the fixed superblock
            // size.
            return "the image is " + num(w.value) + " bytes, shorter than the 68-byte superblock";
        case LoadCheck::kBadMagic:
            return "bad magic at byte " + num(w.value) + " (not a VLFS32 image)";
        case LoadCheck::kBadVersion:
            return "format version " + num(w.value) + " is not supported (only version 1 is)";
        case LoadCheck::kZeroBlockSize:
            return "the superblock's block size is 0";
        case LoadCheck::kZeroBlocksPerCluster:
            return "the superblock's blocks per cluster is 0";
        case LoadCheck::kTableOutside:
            // The region is given in the superblock's block units, and its end as a byte offset,
            // so both numbers can be checked against the header.
            return region("allocation table", sb.allocTableStart, sb.allocTableBlocks, sb.blockSize) +
                   " ends " + endByte(w.value) + beyondImage(w);
        case LoadCheck::kDirectoryOutside:
            return region("directory", sb.directoryStart, sb.directoryBlocks, sb.blockSize) + " ends " +
                   endByte(w.value) + beyondImage(w);
        case LoadCheck::kDataOutside:
            return "data area (block " + num(sb.dataStart) + ") starts at byte " + num(w.value) +
                   beyondImage(w);
        case LoadCheck::kTableTooShort:
            // value is the number of entries the table can hold; limit is the number the cluster
            // count needs.
            return "allocation table holds " + num(w.value) + " entries, fewer than the " + num(w.limit) +
                   " that " + num(sb.clusterCount) + " clusters need";
        case LoadCheck::kEntryOutside:
            return "entry " + num(w.entry) + " of " + num(sb.fileCount) + " ends " + endByte(w.value) +
                   beyondImage(w);
        case LoadCheck::kClusterTooLow:
        case LoadCheck::kClusterOutsideTable:
        case LoadCheck::kClusterOutsideImage:
        case LoadCheck::kChainEnds:
            return "entry " + num(w.entry) + " (" + printable(w.name) + "): " + chainProblem(w);
        case LoadCheck::kFileTooLarge:
            // A kFileTooLarge with an empty name is worded as the whole image being too large, not
            // one entry.
            if (w.name.empty()) return "the image's " + num(w.value) + " bytes cannot be held in memory";
            return "entry " + num(w.entry) + " (" + printable(w.name) + "): " + chainProblem(w);
        // Any check not listed above falls here.
        default:
            return "no image bytes";
    }
}

std::string describePlanProblem(vlfs_image::PlanProblem problem, size_t pathBytes) {
    switch (problem) {
        case vlfs_image::PlanProblem::kPathTooLong:
            return "its image path is " + num(pathBytes) + " bytes; an image path holds at most " +
                   num(vlfs_image::kNameSize - 1);
        case vlfs_image::PlanProblem::kFileTooLarge:
            return "4 GiB or larger; an image holds smaller files only";
        case vlfs_image::PlanProblem::kTooManyClusters:
            // StreamedImage::planFiles gives no host path with this problem, since no single file
            // is to blame.
            return "the files need more clusters than an image can number";
        default:
            // Reached for PlanProblem::kNone and any other value.
            return "can be stored";
    }
}

std::string systemMessage(int error) { return std::strerror(error); }

std::string describeWalkFailure(const std::string& root) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(std::filesystem::path(root), error);
    // A missing or unreadable root gives the system's message for the status error.
    if (error) return error.message();
    if (!std::filesystem::is_directory(status)) return systemMessage(ENOTDIR);
    // The root exists and is a directory, so the walk's failure is put down to a file that
    // vanished mid-walk.
    return "a file vanished while the directory was walked";
}

std::string describeReadFailure(int error) {
    // EAGAIN is the errno that streamFile sets when a file no longer matches the identity the walk
    // measured.
    return error == EAGAIN ? "changed while it was read; nothing written" : systemMessage(error);
}

}  // namespace vlfs_host
