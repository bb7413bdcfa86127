#pragma once
// Carving for the wizard's raw-recovery page and corvello-cli carve: the byte range a run
// covers, and the engine set up on it. The carving definitions, the engine and the writing of
// found files come with this header: they are what both front ends show and save.

#include <cstdint>

#include "raw/CarveSave.h"
#include "raw/CarvingEngine.h"
#include "raw/SignatureDefinition.h"

namespace corvello {

class ByteSource;
class ResultTree;
class ScanHost;
struct VolumeRecord;

// The bytes a carving run covers, from byte start of the medium.
struct CarveRange {
    std::int64_t start = 0;
    std::int64_t length = 0;  // 0: nothing to carve ("zero size volume..")
};

// Bytes of the medium the reader has open: its sectors, or its length as a file when longer. A
// source that is no sector reader (an unlocked volume) counts its own bytes.
std::int64_t mediumBytes(const ByteSource& reader);

// A volume of the list: from its first sector over its exact length or, when the list does not
// know the length (and its size text is not 0), to the end of the medium.
CarveRange volumeCarveRange(const ByteSource& reader, const VolumeRecord& volume);
// From a byte offset to the end of the medium.
CarveRange carveRangeFrom(const ByteSource& reader, std::int64_t start);

// Where the clusters lie of the volume whose boot sector is given (formatted FAT, exFAT or NTFS):
// a layout that is not known() for any other first sector.
ClusterLayout clusterLayoutOf(ByteSpan boot);

// Sets the engine up to carve the range through reader (the medium, or an unlocked volume) into
// tree, reporting through host; its definitions are loaded already. Then engine.carve() runs it.
// Where the range begins with a FAT, exFAT or NTFS boot sector, files are carved on its cluster
// boundaries and a JPEG cut there is joined with its continuation (engine.clusters).
void prepareCarving(CarvingEngine& engine, const ByteSource& reader, const CarveRange& range, ResultTree& tree,
                    ScanHost& host);

}  // namespace corvello
