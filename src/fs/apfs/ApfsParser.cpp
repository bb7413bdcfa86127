/*
 * Lists an APFS container's files for the tree view. openContainer opens the container over the
 * volume's bytes and must run first. readEntries then walks either the one volume the row names,
 * or every volume under a folder of its own. Each entry becomes a Record, linked to its parent
 * through 1-based firstChild and nextSibling indices in which 0 means none. A tree item's data is
 * that index, which find, childrenOf, read and rowTexts resolve back to a Record.
 */
#include "fs/apfs/ApfsParser.h"

#include "common/DisplayFormat.h"
#include "common/ScanHost.h"
#include "common/Text.h"
#include "fs/hfsplus/HfsPlusParser.h"

namespace corvello {

namespace {
// Far more entries than any volume a person brings: a damaged tree cannot make the table grow
// without bound.
constexpr std::uint64_t kMaxEntries = 50'000'000;
}  // namespace

// lastChild_ starts with slot 0, which tracks the top level's last child.
ApfsParser::ApfsParser(const ParserInputs& inputs) : in_(inputs), lastChild_(1, 0) {}

ParseStep ApfsParser::openContainer() {
    if (!in_.view.valid()) return ParseFailure{"the volume cannot be read", std::nullopt};
    if (in_.tree != nullptr) rootItem_ = in_.tree->insertItem(kTreeTop, in_.rootLabel, IconKind::Folder, 0);
    // A row size of 0 or less uses the whole view; otherwise the smaller of the two lengths is
    // used.
    const std::uint64_t length =
        in_.volumeBytes > 0 ? std::min<std::uint64_t>(static_cast<std::uint64_t>(in_.volumeBytes), in_.view.length())
                            : in_.view.length();
    std::string why;
    container_ = apfs::Container::open(*in_.view.source(), in_.view.start(), length, why);
    if (!container_) return ParseFailure{why, 0};
    return {};
}

// Appends in constant time by remembering each parent's last child. lastChild_[k] belongs to
// record k, and a top-level parent's first child goes to topFirst_.
std::uint32_t ApfsParser::add(Record record, std::uint32_t parent) {
    records_.push_back(std::move(record));
    lastChild_.push_back(0);
    const auto index = static_cast<std::uint32_t>(records_.size());  // index + 1
    std::uint32_t& last = lastChild_[parent];
    if (last == 0) {
        if (parent == 0)
            topFirst_ = index;
        else
            records_[parent - 1].firstChild = index;
    } else {
        records_[last - 1].nextSibling = index;
    }
    last = index;
    return index;
}

std::string ApfsParser::walkVolume(int volume, std::uint32_t parent) {
    // The records of the folders met so far by inode number; the root's children go below parent.
    std::unordered_map<std::uint64_t, std::uint32_t> folders{{apfs::kRootFolderId, parent}};
    std::uint64_t seen = 0;
    return container_->walk(
        volume,
        [&](const apfs::Entry& e) {
            if (in_.host != nullptr && in_.host->checkpoint()) return false;
            const auto at = folders.find(e.parent);
            // An entry whose parent folder has not been met yet is placed under parent.
            const std::uint32_t under = at != folders.end() ? at->second : parent;
            const std::uint32_t index = add(Record{volume, e, 0, 0}, under);
            // Only folders are registered, so later entries can find their record index.
            if (e.kind == apfs::EntryKind::Folder) folders.emplace(e.id, index);
            if (in_.host != nullptr && ++seen % 4096 == 0)
                in_.host->setStatus(format("listed %llu entries...", static_cast<unsigned long long>(seen)));
            return true;
        },
        kMaxEntries - std::min<std::uint64_t>(kMaxEntries, records_.size()));
}

ParseStep ApfsParser::readEntries() {
    const std::vector<apfs::VolumeInfo> volumes = container_->volumes();
    // containerVolume is 1-based, and 0 means the whole container.
    if (in_.volume.containerVolume > 0) {
        const int volume = static_cast<int>(in_.volume.containerVolume) - 1;
        if (static_cast<std::size_t>(volume) >= volumes.size())
            return ParseFailure{format("the container holds %zu volume(s), not volume %u", volumes.size(),
                                       in_.volume.containerVolume),
                                0};
        if (volumes[static_cast<std::size_t>(volume)].locked)
            return ParseFailure{"the APFS volume " + toUtf8(volumes[static_cast<std::size_t>(volume)].name) +
                                    " is encrypted: Corvello cannot unlock APFS volumes; its files can only be carved",
                                std::nullopt};
        // A walk that stops early still succeeds; its reason goes only to the status.
        const std::string why = walkVolume(volume, 0);
        if (!why.empty() && in_.host != nullptr) in_.host->setStatus("The volume was listed in part: " + why + ".");
        return {};
    }
    // The whole container: a folder per volume.
    for (std::size_t v = 0; v < volumes.size(); ++v) {
        apfs::Entry folder;
        folder.id = apfs::kRootFolderId;
        folder.kind = apfs::EntryKind::Folder;
        // Octal 040755 is a directory with rwxr-xr-x permissions.
        folder.mode = 040755;
        folder.name = volumes[v].name.empty() ? fromUtf8(format("volume %zu", v + 1)) : volumes[v].name;
        // The folder is added even for a locked volume, which then shows up empty.
        const std::uint32_t index = add(Record{static_cast<int>(v), folder, 0, 0}, 0);
        if (volumes[v].locked) {
            if (in_.host != nullptr)
                in_.host->setStatus("The APFS volume " + toUtf8(folder.name) +
                                    " is encrypted: Corvello cannot unlock APFS volumes; its files can only be carved.");
            continue;
        }
        const std::string why = walkVolume(static_cast<int>(v), index);
        if (!why.empty() && in_.host != nullptr)
            in_.host->setStatus("The volume " + toUtf8(folder.name) + " was listed in part: " + why + ".");
    }
    return {};
}

void ApfsParser::fillTreeTopLevel() {
    if (in_.tree == nullptr) return;
    // Walks the top-level sibling chain; each item's data is its 1-based record index.
    for (std::uint32_t i = topFirst_; i != 0; i = records_[i - 1].nextSibling) {
        const Record& r = records_[i - 1];
        in_.tree->insertItem(rootItem_, r.entry.name,
                             r.entry.kind == apfs::EntryKind::Folder ? IconKind::Folder : IconKind::File, i);
    }
    in_.tree->expand(rootItem_);
}

const ApfsParser::Record* ApfsParser::find(std::uint64_t data) const {
    // Data 0 and values past the table give null.
    return data >= 1 && data <= records_.size() ? &records_[data - 1] : nullptr;
}

std::vector<std::uint64_t> ApfsParser::childrenOf(std::uint64_t data) const {
    std::vector<std::uint64_t> out;
    const Record* r = find(data);
    if (r == nullptr || r->entry.kind != apfs::EntryKind::Folder) return out;
    // The size cap ends a sibling chain that loops.
    for (std::uint32_t i = r->firstChild; i != 0 && out.size() < records_.size(); i = records_[i - 1].nextSibling)
        out.push_back(i);
    return out;
}

std::optional<std::size_t> ApfsParser::read(const Record& file, std::uint64_t offset, std::span<std::uint8_t> buffer) const {
    if (file.entry.kind != apfs::EntryKind::File) return std::nullopt;
    // A read at or past the file's size returns 0 bytes without calling the container.
    if (offset >= file.entry.size || buffer.empty()) return 0;
    return container_->read(file.volume, file.entry.id, offset, buffer);
}

std::optional<platform::UnixTime> ApfsParser::timeOf(const std::optional<std::int64_t>& ns) {
    if (!ns) return std::nullopt;
    // Floors negative times. C++ division truncates toward zero, so -1 ns first gives 0 and -1,
    // then seconds = -1 and rest = 999999999.
    std::int64_t seconds = *ns / 1'000'000'000;
    std::int64_t rest = *ns % 1'000'000'000;
    if (rest < 0) {
        rest += 1'000'000'000;
        --seconds;
    }
    return platform::UnixTime{seconds, static_cast<std::uint32_t>(rest)};
}

std::array<std::string, 4> ApfsParser::rowTexts(const Record& r) const {
    std::array<std::string, 4> out{};
    const auto text = [](const std::optional<std::int64_t>& t) {
        const auto when = timeOf(t);
        return when ? formatLocalTime(*when) : std::string();
    };
    // Columns in order: creation, access, modification, then permissions.
    out[0] = text(r.entry.creation);
    out[1] = text(r.entry.access);
    out[2] = text(r.entry.modification);
    out[3] = hfsPermissionText(r.entry.mode);
    return out;
}

}  // namespace corvello
