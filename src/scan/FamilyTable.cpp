/*
 * Holds one constant row per file-system family, in the order the wizard's "Treat file system as:"
 * list offers them, and answers lookups over it. Each row ties the kinds a family reads to its
 * scan entry, the mode bits the wizard offers, its optional candidate search and its wizard texts.
 * Every lookup walks the table in order: familyRow finds a row by family, wizardTexts falls back
 * to empty texts, and familyOf maps a file-system kind or typed text to the family whose row lists
 * it.
 */
#include "scan/FamilyTable.h"

#include "scan/Families.h"

namespace corvello {

namespace {

// Short names for the mode bits that rows join with |; the NTFS row takes all three, the Ext and
// APFS rows only the standard one.
constexpr unsigned kStandard = modeBit(RecoveryMode::Standard);
constexpr unsigned kAdvanced = modeBit(RecoveryMode::Advanced);
constexpr unsigned kDeep = modeBit(RecoveryMode::Deep);
constexpr FileSystemKind kNone = FileSystemKind::None;

// In the order "Treat file system as:" offers them.
const FamilyRow kFamilies[] = {
    {Family::Ext, {FileSystemKind::Ext, kNone}, "EXTX", "extX", runExtScan, kStandard, nullptr, nullptr,
     {.quickSaveNamesPath = true}},
    {Family::ExFat, {FileSystemKind::ExFat, kNone}, "FAT64", "fat64", runExFatScan, kStandard | kAdvanced,
     findExFatCandidates, "FAT64_ENTRY:%d",
     {.tablesTitle = "Total fat64 Entries Found:",
      .searchDone = "Parsing done.Click Next to continue.",
      .clusterChoices = true,
      .heapChoices = true,
      .quickSaveNamesPath = true}},
    {Family::Fat32, {FileSystemKind::Fat32, kNone}, "FAT32", "fat32", runFat32Scan, kStandard | kAdvanced,
     findFat32Candidates, "FAT32_ENTRY:%d",
     {.searchDone = "Parsing done.Click Next to continue.", .clusterChoices = true}},
    {Family::Fat16, {FileSystemKind::Fat16, FileSystemKind::Fat12}, "FAT16", "fat16", runFat16Scan,
     kStandard | kAdvanced, findFat16Candidates, "FAT_ENTRY:%d",
     {.tablesTitle = "Total fat16 Entries Found:",
      .searchDone = "Parsing done.Click Next to continue.",
      .clusterChoices = true}},
    {Family::Ntfs, {FileSystemKind::Ntfs, kNone}, "NTFS", "ntfs", runNtfsScan, kStandard | kAdvanced | kDeep,
     findNtfsCandidates, "MFT_ENTRY:%d",
     {.selected = "ntfs partition selected....", .searchDone = "Parsing done.Click next to continue."}},
    {Family::HfsPlus, {FileSystemKind::HfsPlus, kNone}, "HFS+", "HFS+", runHfsPlusScan, kStandard | kDeep, nullptr,
     nullptr, {.quickSaveNamesPath = true, .ownScanEnd = true}},
    // An APFS container is found by its checksummed superblock only: no other volume is treated as one.
    {Family::Apfs, {FileSystemKind::Apfs, kNone}, "", "APFS", runApfsScan, kStandard, nullptr, nullptr,
     {.quickSaveNamesPath = true, .ownScanEnd = true}},
};

}  // namespace

std::span<const FamilyRow> families() { return kFamilies; }

const FamilyRow* familyRow(Family family) {
    // A plain walk over the table; no row has Family::None, so asking for it returns null.
    for (const FamilyRow& row : kFamilies)
        if (row.family == family) return &row;
    return nullptr;
}

const FamilyWizardTexts& wizardTexts(Family family) {
    // Static, so the reference returned when no row matches stays valid after the call; its texts
    // are all null and its flags false.
    static const FamilyWizardTexts none;
    const FamilyRow* row = familyRow(family);
    return row != nullptr ? row->wizard : none;
}

Family familyOf(FileSystemKind kind) {
    // Needed because rows pad their second kind with None: without this check, None would match
    // the Ext row's padding and give Family::Ext.
    if (kind == FileSystemKind::None) return Family::None;
    for (const FamilyRow& row : kFamilies)
        for (FileSystemKind k : row.kinds)
            if (k == kind) return row.family;
    return Family::None;
}

Family familyOf(const std::u16string& fs) { return familyOf(fileSystemKindOf(fs)); }

}  // namespace corvello
