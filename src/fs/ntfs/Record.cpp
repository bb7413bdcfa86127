/*
 * Reads one MFT record held in memory. Fix-ups must be applied first, because until then the last
 * two bytes of each 512-byte sector hold the sequence number. walkAttributes then lists the
 * headers whose fields fit the record. The accessors cut values, names and run lists out of that
 * same record using only offsets that the walk or they themselves checked, and decodeRunBytes
 * turns run-list bytes into cluster runs capped by vcnRangeClusters.
 */
#include "fs/ntfs/Record.h"

namespace corvello {

bool applyFixups(RecordBytes& record) {
    const ByteSpan b(record);
    const std::size_t off = le16(b, 4);
    const std::size_t count = le16(b, 6);
    // The array holds the sequence number and one word per 512-byte sector.
    if (count < 2 || off < 8 || off + 2 * count > kMftRecordSize) return false;
    const std::uint16_t sequence = le16(b, off);
    std::size_t sectors = 0;
    // Only sectors lying wholly inside the record are checked, so at most two. Example: off 48 and
    // count 3 put the sequence number at byte 48 and the saved words at bytes 50 and 52, and bytes
    // 510 and 1022 must match the sequence number.
    for (std::size_t k = 1; k < count && 512 * k <= kMftRecordSize; ++k) {
        if (le16(b, 512 * k - 2) != sequence) return false;
        ++sectors;
    }
    // Nothing is written until every sector end has matched, so a false return leaves the record
    // untouched.
    for (std::size_t k = 1; k <= sectors; ++k) {
        record[512 * k - 2] = record[off + 2 * k];
        record[512 * k - 1] = record[off + 2 * k + 1];
    }
    return true;
}

std::vector<AttributeHeader> walkAttributes(const RecordBytes& record) {
    std::vector<AttributeHeader> out;
    const ByteSpan b(record);
    std::size_t off = firstAttributeOffset(record);
    // Each step advances by at least 16 bytes, so the walk ends within 64 steps.
    while (fits(b, off, 8)) {
        const std::uint32_t type = le32(b, off);
        if (type == kAttrEnd) break;
        const std::uint32_t length = le32(b, off + 4);
        // A bad length ends the walk, since the next offset would be unknown. The subtraction
        // cannot wrap, because fits already keeps off + 8 inside the record.
        if (length < 16 || length > kMftRecordSize - off) break;
        const ByteSpan a = b.subspan(off, length);
        AttributeHeader h;
        h.type = type;
        h.length = length;
        h.start = static_cast<std::uint16_t>(off);
        h.nonResident = u8(a, 8) != 0;
        h.nameLength = u8(a, 9);
        h.nameOffset = le16(a, 10);
        h.flags = le16(a, 12);
        // A header that fails its checks is skipped, but its length was already checked, so the
        // walk still steps past it.
        bool usable = true;
        if (!h.nonResident) {
            h.valueLength = le32(a, 16);
            h.valueOffset = le16(a, 20);
            usable = length >= 24 && fits(a, h.valueOffset, h.valueLength);
        } else {
            h.firstVcn = le64(a, 16);
            h.lastVcn = le64(a, 24);
            h.runOffset = le16(a, 32);
            h.compressionExponent = le16(a, 34);
            h.allocatedSize = le64(a, 40);
            h.realSize = le64(a, 48);
            h.initializedSize = le64(a, 56);
            usable = length >= 64 && h.runOffset >= 64 && h.runOffset < length;
        }
        if (usable) out.push_back(h);
        off += length;
    }
    return out;
}

ByteSpan attributeValue(const RecordBytes& record, const AttributeHeader& a) {
    if (a.nonResident) return {};
    return ByteSpan(record).subspan(a.start + a.valueOffset, a.valueLength);
}

bool attributeName(const RecordBytes& record, const AttributeHeader& a, std::u16string& name) {
    name.clear();
    if (a.nameLength == 0) return true;
    const std::size_t bytes = 2 * std::size_t{a.nameLength};
    // nameOffset is compared first so that the subtraction cannot wrap. Example: length 72 and
    // offset 64 leave 8 bytes, which allows 4 characters.
    if (a.nameOffset > a.length || bytes > a.length - a.nameOffset) return false;
    const ByteSpan b(record);
    const std::size_t at = std::size_t{a.start} + a.nameOffset;
    name.reserve(a.nameLength);
    for (std::size_t k = 0; k < a.nameLength; ++k) name.push_back(static_cast<char16_t>(le16(b, at + 2 * k)));
    return true;
}

ByteSpan runListBytes(const RecordBytes& record, const AttributeHeader& a) {
    if (!a.nonResident) return {};
    return ByteSpan(record).subspan(a.start + a.runOffset, a.length - a.runOffset);
}

std::uint64_t vcnRangeClusters(const AttributeHeader& a) {
    if (a.lastVcn < a.firstVcn || a.lastVcn == ~0ull) return 0;
    return a.lastVcn - a.firstVcn + 1;
}

std::vector<MftRun> decodeRunBytes(ByteSpan runs, std::uint64_t maxClusters) {
    std::vector<MftRun> out;
    std::int64_t lcn = 0;
    std::uint64_t total = 0;
    std::size_t pos = 0;
    while (pos < runs.size()) {
        // The low nibble counts the length bytes and the high nibble counts the offset bytes, so
        // 0x21 means a 1-byte length followed by a 2-byte offset.
        const std::uint8_t header = runs[pos++];
        const std::size_t lengthBytes = header & 0x0F;
        const std::size_t offsetBytes = header >> 4;
        if (lengthBytes == 0) break;
        if (lengthBytes > 8 || offsetBytes > 8 || !fits(runs, pos, lengthBytes + offsetBytes)) break;
        std::uint64_t length = 0;
        for (std::size_t k = 0; k < lengthBytes; ++k) length |= static_cast<std::uint64_t>(runs[pos + k]) << (8 * k);
        pos += lengthBytes;
        std::uint64_t raw = 0;
        for (std::size_t k = 0; k < offsetBytes; ++k) raw |= static_cast<std::uint64_t>(runs[pos + k]) << (8 * k);
        pos += offsetBytes;
        // The offset is signed. For example, the 2 bytes 00 FF give 0xFF00, which is extended to
        // -256 clusters from the previous LCN.
        if (offsetBytes > 0 && offsetBytes < 8 && (raw >> (8 * offsetBytes - 1)) & 1) raw |= ~0ull << (8 * offsetBytes);
        const auto delta = static_cast<std::int64_t>(raw);
        MftRun run;
        run.count = length;
        if (offsetBytes == 0) {
            run.sparse = true;
        } else {
            if (__builtin_add_overflow(lcn, delta, &lcn) || lcn < 0) break;
            run.lcn = lcn;
        }
        // The LCN has already moved at this point, so a dropped run still shifts the runs after
        // it. Zero-length runs are counted but not stored.
        if (length > maxClusters - total) continue;  // past the attribute's VCN range: dropped
        total += length;
        if (length > 0) out.push_back(run);
    }
    return out;
}

}  // namespace corvello
