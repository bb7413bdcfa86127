// The APFS scan: the container opened through libfsapfs, the row's volume (or every volume of a
// container's row) listed, and the session that shows and saves its entries. Item data is the
// entry's index in the parser's table + 1.

#include "common/DisplayFormat.h"
#include "common/ScanHost.h"
#include "fs/apfs/ApfsParser.h"
#include "scan/Families.h"

namespace corvello {

namespace {

// Each query looks its item data up again through p_->find; data that no longer matches a record
// gets an empty name, zero size, empty row texts, no times and no read, not an error.
class ApfsSession : public ScanSession {
public:
    explicit ApfsSession(std::unique_ptr<ApfsParser> parser) : p_(std::move(parser)) {}

    TreeItem rootItem() const override { return p_->rootItem(); }
    bool isValid(ItemData data) const override { return p_->find(data) != nullptr; }
    // kindOf gives nullopt for unknown data, which never equals Folder, so invalid data is not a
    // folder.
    bool isFolder(ItemData data) const override { return kindOf(data) == apfs::EntryKind::Folder; }
    // Copies the parser's child list into a fresh vector of ItemData for the caller.
    std::vector<ItemData> children(ItemData data) const override {
        const auto kids = p_->childrenOf(data);
        return {kids.begin(), kids.end()};
    }
    // No APFS entry is ever reported deleted, whatever folder is opened.
    bool isDeleted(ItemData, ItemData) const override { return false; }
    std::u16string name(ItemData data) const override {
        const ApfsParser::Record* r = p_->find(data);
        return r != nullptr ? r->entry.name : std::u16string();
    }
    // Only regular files report a length; folders, symbolic links and special files report 0.
    std::uint64_t size(ItemData data) const override {
        const ApfsParser::Record* r = p_->find(data);
        return r != nullptr && r->entry.kind == apfs::EntryKind::File ? r->entry.size : 0;
    }
    std::array<std::string, 4> rowTexts(ItemData data) const override {
        const ApfsParser::Record* r = p_->find(data);
        return r != nullptr ? p_->rowTexts(*r) : std::array<std::string, 4>{};
    }
    EntryTimes times(ItemData data) const override {
        const ApfsParser::Record* r = p_->find(data);
        if (r == nullptr) return {};
        return {ApfsParser::timeOf(r->entry.modification), ApfsParser::timeOf(r->entry.access),
                ApfsParser::timeOf(r->entry.change), ApfsParser::timeOf(r->entry.creation)};
    }
    // Blank for unknown data and for folders, so only entries with a real length show a size.
    std::string sizeText(ItemData data) const override {
        return isValid(data) && !isFolder(data) ? formatSizeText(size(data)) : std::string();
    }
    bool isSavableFolder(ItemData data) const override { return isFolder(data); }
    // Symbolic links and special files are listed, not saved, as on ext.
    SaveKind saveKind(ItemData data) const override {
        const auto kind = kindOf(data);
        if (kind == apfs::EntryKind::Folder) return SaveKind::Folder;
        return kind == apfs::EntryKind::File ? SaveKind::File : SaveKind::Skip;
    }

protected:
    // Reads only regular files and passes offset and buffer straight to the parser; the ReadNotes
    // are left untouched.
    std::optional<std::size_t> readData(ItemData data, std::uint64_t offset, std::span<std::uint8_t> buffer,
                                        ReadNotes&) override {
        const ApfsParser::Record* r = p_->find(data);
        if (r == nullptr || r->entry.kind != apfs::EntryKind::File) return std::nullopt;
        return p_->read(*r, offset, buffer);
    }

private:
    // The single lookup behind isFolder and saveKind: nullopt when the data names no record.
    std::optional<apfs::EntryKind> kindOf(ItemData data) const {
        const ApfsParser::Record* r = p_->find(data);
        if (r == nullptr) return std::nullopt;
        return r->entry.kind;
    }

    std::unique_ptr<ApfsParser> p_;
};

}  // namespace

// The tree goes into the parser's inputs, so the parser fills it before the session takes
// ownership of the parser.
ScanOutcome runApfsScan(const ScanRequest& request, ScanHost& host, ResultTree& tree) {
    auto parser = std::make_unique<ApfsParser>(parserInputs(request, host, &tree));
    host.setStatus("APFS container selected....");
    ParseStep step = parser->openContainer();
    // Entries are read only after the container opened; step keeps whichever failure came first,
    // and either one ends the scan with that failure.
    if (step) step = parser->readEntries();
    if (!step) return refuse("Work Aborted....", ShownAs::Status, step.failure());
    parser->fillTreeTopLevel();
    host.setStatus("Work Done.");
    return std::make_unique<ApfsSession>(std::move(parser));
}

}  // namespace corvello
