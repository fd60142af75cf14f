// Reading a checked file's bytes where they lie, run by run: how host tools
// show or extract a file of an image without mounting it.
#include "image/format.h"
#include "image/loader.h"

namespace vlfs_image {

void visitFilePieces(const uint8_t* image, const ImageGeometry& g, const FileExtent& extent,
                     const VisitFilePiece& visit) {
    if (extent.contiguous) {
        if (extent.size != 0) visit(image + extent.offset, extent.size);
        return;
    }
    uint64_t cluster = extent.firstCluster;
    uint64_t remaining = extent.size;
    uint64_t runStart = 0, runLength = 0;  // offsets in the image
    while (remaining != 0) {
        const uint64_t n = remaining < g.clusterLength ? remaining : g.clusterLength;
        const uint64_t at = g.dataOffset + (cluster - kFirstCluster) * g.clusterLength;
        if (runLength != 0 && runStart + runLength == at) {
            runLength += n;
        } else {
            if (runLength != 0) visit(image + runStart, runLength);
            runStart = at;
            runLength = n;
        }
        remaining -= n;
        if (remaining != 0) cluster = load32(image + g.tableOffset + 4 * cluster);
    }
    if (runLength != 0) visit(image + runStart, runLength);
}

}  // namespace vlfs_image
