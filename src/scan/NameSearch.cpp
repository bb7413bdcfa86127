/*
 * Flattens the records below the tree's top level into a RecordTable, counts its file rows to size
 * the progress range, then walks each sibling chain depth first. It builds the shown path on the
 * way down, and passes each file the matcher accepts to found, together with the folder records
 * above it, taken from the table's parent links.
 */
#include "scan/NameSearch.h"

#include <vector>

#include "common/DisplayFormat.h"
#include "common/ScanHost.h"
#include "common/Text.h"
#include "scan/RecordTable.h"
#include "scan/SaveWalk.h"
#include "scan/ScanSession.h"

namespace corvello {

std::uint64_t searchNames(const ScanSession& session, const ResultTree& tree,
                          const std::function<bool(const std::u16string& name)>& matches, ScanHost& host,
                          const std::function<void(const FoundFile&)>& found) {
    const TreeItem root = session.rootItem();
    // With no root item nothing is listed, so the search returns at once and sets no progress
    // range.
    if (root == 0) return 0;
    const std::u16string prefix = tree.itemText(root);
    const RecordTable table = RecordTable::fill(session, topLevelRecords(session, tree), 0, RecordTable::kNames);
    std::uint64_t files = 0;
    // The range counts file rows only, matching the examined counter that moves the position.
    for (const Record& r : table.rows()) files += r.kind == SaveKind::File ? 1 : 0;
    host.setProgressRange(0, static_cast<std::int64_t>(files));
    std::uint64_t examined = 0;
    std::uint64_t hits = 0;
    bool stopped = false;
    // folder: the folder's path as shown ("ROOT\a\b"); the top level's files go below the
    // root item's text as it stands.
    std::function<void(std::uint32_t, const std::u16string&, bool)> walk = [&](std::uint32_t first,
                                                                                const std::u16string& folder, bool top) {
        for (std::uint32_t row = first; row != kNoRecord && !stopped; row = table[row].nextSibling) {
            // A stop ends this level and, through stopped, every level above it; matches already
            // passed to found stay passed.
            if (host.checkpoint()) {
                stopped = true;
                break;
            }
            const Record& r = table[row];
            if (r.kind == SaveKind::File) {
                ++examined;
                if (matches(r.name)) {
                    ++hits;
                    std::vector<ItemData> folders;
                    // Each parent is inserted at the front so the list reads top down; the size
                    // bound ends the loop even if the parent links never reach kNoRecord.
                    for (std::uint32_t p = r.parent; p != kNoRecord && folders.size() <= kMaxRecordDepth; p = table[p].parent)
                        folders.insert(folders.begin(), table[p].data);
                    found(FoundFile{r.data, (top ? folder : trimmedRight(folder)) + u"\\" + r.name, std::move(folders),
                                    r.deleted});
                    host.setStatus(format("searched file %lld", static_cast<long long>(hits)));
                }
                // The position moves every 64 files (at 64, 128, ...); the last partial batch is
                // set after the walk.
                if ((examined & 63) == 0) host.setProgressPos(static_cast<std::int64_t>(examined));
            } else if (r.kind == SaveKind::Folder && r.entered) {
                // A top-level folder's path is trimmed as a whole; a nested folder with an empty
                // name adds no level, so its files carry the parent's path.
                const std::u16string path = top            ? trimmed(folder + u"\\" + trimmedRight(r.name))
                                            : r.name.empty() ? trimmedRight(folder)
                                                             : trimmedRight(folder) + u"\\" + r.name;
                walk(r.firstChild, path, false);
            }
        }
    };
    walk(table.first(), prefix, true);
    host.setProgressPos(static_cast<std::int64_t>(examined));
    return hits;
}

}  // namespace corvello
