/*
 * Builds the state shared by every FAT-family parser from the parser inputs, and adds small
 * helpers: attaching the reader, status text, one step along a FAT chain, the cluster source that
 * chain reads go through, and the pass over folders whose walk was put off. attachReader sets
 * reader_, which starts null.
 */
#include "fs/fat/FatParserBase.h"

#include "common/DisplayFormat.h"
#include "common/ScanHost.h"

namespace corvello {

FatParserBase::FatParserBase(const ParserInputs& inputs)
    : volume(inputs.volume),
      tree(inputs.tree),
      host(inputs.host),
      volumeBytes(inputs.volumeBytes),
      driveFormatted(inputs.driveFormatted),
      rootLabel(inputs.rootLabel),
      codePage(inputs.codePage),
      view_(inputs.view) {}

bool FatParserBase::attachReader() {
    // With no valid view the reader stays null and the method still answers true; later steps
    // check reader_ before they read.
    reader_ = view_.valid() ? &view_ : nullptr;
    // The root item carries item data 0, while fillTopLevel gives each record its index + 1, so 0
    // marks the root.
    if (tree != nullptr) rootItem = tree->insertItem(kTreeTop, rootLabel, IconKind::Folder, 0);
    return true;
}

void FatParserBase::status(const std::string& text) {
    if (host != nullptr) host->setStatus(text);
}

void FatParserBase::tellFilling(std::size_t record) { status(format("filling entry =%d in tree ", static_cast<int>(record))); }

std::uint32_t FatParserBase::nextCluster(std::uint32_t cluster) {
    // Answering 0 ends every chain after its first cluster.
    if (driveFormatted) return 0;
    return fat_.next(cluster);
}

ClusterSource FatParserBase::source(bool contiguous) {
    ClusterSource s;
    s.reader = reader_;
    s.fat = &fat_;
    s.dataOffset = clusterArea();
    s.clusterBytes = clusterBytes;
    s.contiguous = contiguous;
    return s;
}

void FatParserBase::walkDeferredFolders() {
    // Indexed rather than iterated, and the pair is copied out, because walkFolder can defer more
    // deleted folders, which grows and may reallocate deferredFolders_; those are walked in this
    // same pass.
    for (std::size_t i = 0; i < deferredFolders_.size() && !stopped_; ++i) {
        const auto [index, depth] = deferredFolders_[i];
        walkFolder(index, depth);
    }
    deferredFolders_.clear();
}

}  // namespace corvello
