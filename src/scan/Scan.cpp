/*
 * Runs a volume scan by looking up the parser family's row for the volume's file-system kind and
 * calling its scan, then reporting any refusal through the host and giving the new session its
 * medium and volume length. The results tree is filled lazily. A folder with children gets one
 * placeholder child, which openFolder replaces with the real children when the folder is opened.
 * completeScan adds those placeholders under first-level folders. Where the family has a recycle
 * bin, it then renames "$R" data files to the original names read from their "$I" index files.
 */
#include "scan/Scan.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "common/Bytes.h"
#include "common/ResultTree.h"
#include "common/ScanHost.h"
#include "common/Text.h"
#include "platform/Files.h"
#include "device/FileReadSeek.h"

namespace corvello {

namespace {
// Text of the dummy child that marks a folder whose children are not yet inserted; openFolder
// recognises it by comparing item text.
constexpr char16_t kPlaceholder[] = u"..DUMY..";
// A recycle-bin index file holds a header and one path: never more than this.
constexpr std::size_t kMaxIndexFileBytes = 2047;
}

namespace {

// The one place a refusal is reported: where the family's text always went.
void report(const Refusal& refusal, ScanHost& host) {
    if (refusal.shownAs == ShownAs::Notice)
        host.notice(refusal.text);
    else
        host.setStatus(refusal.text);
}

}  // namespace

ScanOutcome runVolumeScan(const ScanRequest& request, ScanHost& host, ResultTree& tree) {
    // Without a reader there is no medium to parse, so the request is refused before any family is
    // consulted.
    if (request.reader == nullptr) {
        Refusal refusal = refuse("Please Restart the program to re begin necessary initialization...", ShownAs::Notice);
        report(refusal, host);
        return refusal;
    }
    const FamilyRow* row = familyRow(familyOf(request.volume.fileSystemKind()));
    if (row == nullptr) {
        host.notice("not a valid drive.");
        Refusal refusal = refuse("Not a valid Drive .Go back", ShownAs::Status);
        report(refusal, host);
        return refusal;
    }
    ScanOutcome outcome = row->scan(request, host, tree);
    if (outcome.refusal) report(*outcome.refusal, host);
    // The session learns its medium only after the family's scan returns, so during the scan its
    // volumeBytes keeps its default.
    if (outcome.session) outcome.session->setSource(request.reader, volumeBytes(request));
    return outcome;
}

std::unique_ptr<ScanSession> runScan(const ScanRequest& request, ScanHost& host, ResultTree& tree) {
    return runVolumeScan(request, host, tree).session;
}

std::uint64_t volumeBytes(const ScanRequest& request) {
    if (request.reader == nullptr) return 0;
    const std::uint64_t medium = request.reader->sourceBytes();
    const std::uint64_t start = request.volume.startSector > 0
                                    ? static_cast<std::uint64_t>(request.volume.startSector) * kSectorSize
                                    : 0;
    // Example: a medium of 10,000 bytes with the volume starting at byte 4,000 leaves 6,000
    // available; a known length of 5,000 gives 5,000, while a length of 8,000 still gives 6,000.
    const std::uint64_t available = medium > start ? medium - start : 0;
    // A volume whose exact length is known ends there, even when the medium goes on.
    const std::int64_t length = request.volume.byteLength > 0 ? request.volume.sizeBytes() : 0;
    return length > 0 ? std::min(available, static_cast<std::uint64_t>(length)) : available;
}

void openFolder(ScanSession& session, ResultTree& tree, TreeItem item, bool redForDeleted) {
    const ItemData folder = tree.itemData(item);
    if (!session.isValid(folder) || !session.isFolder(folder)) return;
    auto kids = tree.children(item);
    // Only the first child is checked. It is removed from both the tree and kids, so the emptiness
    // test below sees only real children, and opening a folder a second time inserts nothing
    // twice.
    if (!kids.empty() && tree.itemText(kids.front()) == kPlaceholder) {
        tree.deleteItem(kids.front());
        kids.erase(kids.begin());
    }
    if (!kids.empty()) return;
    for (ItemData child : session.children(folder)) {
        const TextColor color = redForDeleted && session.isDeleted(child, folder) ? kDeletedColor : kDefaultColor;
        if (session.isFolder(child)) {
            const TreeItem added = tree.insertItem(item, session.name(child), IconKind::Folder, child, color);
            // A child folder gets a placeholder only when it has records below it, so empty
            // folders show nothing to expand.
            if (!session.children(child).empty()) tree.insertItem(added, kPlaceholder, IconKind::Placeholder, 0);
        } else {
            tree.insertItem(item, session.name(child), IconKind::File, child, color);
        }
    }
}

namespace {

// The original file name, without its folders, held by a recycle-bin index file ("$I...").
// Version 1 keeps the path at byte 24, version 2 (Windows 10) a length at 24 and the path at 28.
std::u16string originalNameFrom(const std::vector<std::uint8_t>& bytes) {
    const ByteSpan b(bytes);
    const std::size_t start = le64(b, 0) == 2 ? 28 : 24;
    std::u16string original;
    // Reading stops at the first NUL or where two more bytes no longer fit, so a truncated file
    // still yields the part it holds.
    for (std::size_t off = start; fits(b, off, 2); off += 2) {
        const char16_t c = le16(b, off);
        if (c == 0) break;
        original.push_back(c);
    }
    const auto slash = original.find_last_of(u'\\');
    return slash == std::u16string::npos ? original : original.substr(slash + 1);
}

void restoreRecycledNames(ScanSession& session, ItemData indexFolder) {
    std::map<std::u16string, std::u16string> originalNames;
    const auto children = session.children(indexFolder);
    for (ItemData x : children) {
        const std::u16string name = session.name(x);
        // Only non-folder records whose name starts with "$I" are index files.
        if (name.rfind(u"$I", 0) != 0 || session.isFolder(x)) continue;
        // Index files are small: read into memory, never written anywhere.
        std::vector<std::uint8_t> bytes;
        if (!session.readSmallFile(x, kMaxIndexFileBytes, bytes)) continue;
        const std::u16string original = originalNameFrom(bytes);
        // An index with no readable path is left out, so no record is renamed to an empty name.
        if (!original.empty()) originalNames[name] = original;
    }
    for (const auto& [indexName, original] : originalNames) {
        std::u16string dataName = indexName;
        // Every "$I" becomes "$R": "$IAB12.txt" gives "$RAB12.txt", which is matched against
        // right-trimmed names of the same folder, renaming every match.
        for (std::size_t pos = dataName.find(u"$I"); pos != std::u16string::npos; pos = dataName.find(u"$I", pos + 2))
            dataName[pos + 1] = u'R';
        for (ItemData x : children)
            if (trimmedRight(session.name(x)) == dataName) session.rename(x, original);
    }
}

}  // namespace

void completeScan(ScanSession& session, ResultTree& tree, ScanHost& /*host*/) {
    const TreeItem root = session.rootItem();
    if (root == 0) return;
    for (TreeItem child : tree.children(root)) {
        if (tree.itemIcon(child) == IconKind::File) continue;
        const ItemData data = tree.itemData(child);
        if (session.isValid(data) && session.isFolder(data) && !session.children(data).empty() &&
            tree.children(child).empty())
            tree.insertItem(child, kPlaceholder, IconKind::Placeholder, 0);
    }
    if (!session.hasRecycleBin()) return;
    for (TreeItem child : tree.children(root)) {
        if (tree.itemIcon(child) != IconKind::Folder) continue;
        const std::u16string text = tree.itemText(child);
        // Only first-level folders with either spelling of the bin's name are searched.
        if (text != u"$RECYCLE.BIN" && text != u"$RECYCLEBIN") continue;
        const ItemData bin = tree.itemData(child);
        if (!session.isValid(bin)) continue;
        for (ItemData folder : session.recycleIndexFolders(bin)) restoreRecycledNames(session, folder);
    }
}

}  // namespace corvello
