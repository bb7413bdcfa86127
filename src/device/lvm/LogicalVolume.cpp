/*
 * Gathers LVM physical volumes found at given places on a medium into their volume groups, and
 * presents one logical volume as a byte source mapped onto them. findVolumeGroups reads each
 * place's label and metadata copies, keeps one group per id from the copy with the highest seqno,
 * then gives each labelled volume the first still-empty slot that lists its id.
 * LogicalVolumeSource's constructor turns the segments into pieces of medium areas. runAt maps a
 * logical offset to a medium offset and run length. readBytes walks those runs and flags in
 * missing_ any run without a place, so lastError can report ENXIO.
 */
#include "device/lvm/LogicalVolume.h"

#include <algorithm>
#include <cerrno>

namespace corvello::lvm {

LvmVolumes findVolumeGroups(const ByteSource& medium, const std::vector<Place>& places) {
    LvmVolumes found;
    // Each sound copy of each physical volume; per group id the newest decides.
    struct Copy {
        VolumeGroup group;
        std::size_t from;
    };
    std::vector<Copy> copies;
    for (const Place& place : places) {
        FoundPhysicalVolume pv;
        pv.place = place;
        const VolumeView view(&medium, place.start, place.length);
        pv.label = readPhysicalVolumeLabel(view);
        if (!pv.label.found) {
            pv.status = pv.label.status;
        } else {
            std::string problem;
            for (const DiskArea& area : pv.label.metadataAreas) {
                const MetadataCopy copy = readMetadataCopy(view, area);
                VolumeGroupText vg;
                if (copy.ok) vg = readVolumeGroup(copy.text);
                if (copy.ok && vg.ok) {
                    // from is the index this place's entry will take, since that entry is pushed
                    // only after all its copies are read.
                    copies.push_back({std::move(vg.group), found.physicalVolumes.size()});
                } else if (problem.empty()) {
                    problem = copy.ok ? vg.status : copy.status;
                }
            }
            pv.status = problem;  // replaced by its group's name when one claims it
        }
        found.physicalVolumes.push_back(std::move(pv));
    }
    // Highest seqno first; being stable, equal seqnos keep place order, so the earlier place's
    // copy is the one kept below.
    std::stable_sort(copies.begin(), copies.end(), [](const Copy& a, const Copy& b) { return a.group.seqno > b.group.seqno; });
    for (Copy& copy : copies) {
        const bool known = std::any_of(found.groups.begin(), found.groups.end(),
                                       [&](const FoundVolumeGroup& g) { return g.group.id == copy.group.id; });
        if (known) continue;
        FoundVolumeGroup g;
        g.group = std::move(copy.group);
        // One empty slot per listed physical volume, filled only when a labelled volume with that
        // id is matched.
        g.places.resize(g.group.physicalVolumes.size());
        found.groups.push_back(std::move(g));
    }
    // Each labelled volume joins the group that lists its id (the first such place counts).
    for (std::size_t i = 0; i < found.physicalVolumes.size(); ++i) {
        FoundPhysicalVolume& pv = found.physicalVolumes[i];
        if (!pv.label.found) continue;
        // The search stops once pv.group is set, so a volume joins at most one group and one slot.
        for (std::size_t g = 0; g < found.groups.size() && !pv.group; ++g) {
            FoundVolumeGroup& group = found.groups[g];
            for (std::size_t k = 0; k < group.group.physicalVolumes.size(); ++k) {
                // A slot already filled is passed over, so a second place with the same id takes
                // the next slot listing that id, or stays unclaimed.
                if (group.group.physicalVolumes[k].id != pv.label.id || group.places[k]) continue;
                group.places[k] = pv.place;
                pv.group = g;
                pv.status = "volume group " + group.group.name;
                break;
            }
        }
        // A reason found while reading its metadata is kept; only a volume without one gets this
        // message.
        if (!pv.group && pv.status.empty()) pv.status = "no volume group's metadata names it";
    }
    return found;
}

std::string logicalVolumeName(const VolumeGroup& group, const LogicalVolumeEntry& lv) { return group.name + "/" + lv.name; }

LogicalVolumeSource::LogicalVolumeSource(const ByteSource& medium, const FoundVolumeGroup& found, const LogicalVolumeEntry& lv)
    : medium_(medium) {
    const VolumeGroup& vg = found.group;
    // A volume with a problem keeps no pieces and length zero, so every read returns nothing.
    if (!lv.problem.empty()) return;
    for (const Segment& seg : lv.segments) {
        Piece piece;
        piece.start = seg.startExtent * vg.extentBytes;
        piece.length = seg.extentCount * vg.extentBytes;
        // Single-area segments get stripeBytes 0, which sends runAt down the linear path.
        piece.stripeBytes = seg.stripes.size() > 1 ? seg.stripeBytes : 0;
        for (const StripeArea& s : seg.stripes) {
            Area area;
            const std::optional<Place>& place = found.places[s.pv];
            const PhysicalVolumeEntry& pv = vg.physicalVolumes[s.pv];
            // Checked when read: the area's end lies inside the volume's declared extents.
            const std::uint64_t inVolume = pv.peStart + s.firstExtent * vg.extentBytes;
            // An area starting at or past the place's end keeps no mediumStart and reads as
            // missing.
            if (place && inVolume < place->length) {
                area.mediumStart = place->start + inVolume;
                area.mediumEnd = place->start + place->length;
            }
            piece.areas.push_back(area);
        }
        pieces_.push_back(std::move(piece));
    }
    length_ = vg.bytesOf(lv);
}

LogicalVolumeSource::Run LogicalVolumeSource::runAt(std::uint64_t offset) const {
    Run run;
    if (offset >= length_) return run;
    // The segments are in order and follow each other: the last that starts at or before.
    const auto next = std::upper_bound(pieces_.begin(), pieces_.end(), offset,
                                       [](std::uint64_t o, const Piece& p) { return o < p.start; });
    if (next == pieces_.begin()) return run;
    const Piece& piece = *(next - 1);
    const std::uint64_t inPiece = offset - piece.start;
    if (inPiece >= piece.length || piece.areas.empty()) return run;
    std::uint64_t inArea = inPiece;
    std::size_t area = 0;
    run.length = piece.length - inPiece;
    if (piece.stripeBytes != 0) {
        // For example, with stripeBytes 65536, three areas and inPiece 204800: chunk 3, area 0,
        // inArea 65536 + 8192 = 73728, run length 65536 - 8192 = 57344.
        const std::uint64_t chunk = inPiece / piece.stripeBytes;
        const std::uint64_t stripes = piece.areas.size();
        area = static_cast<std::size_t>(chunk % stripes);
        inArea = (chunk / stripes) * piece.stripeBytes + inPiece % piece.stripeBytes;
        run.length = piece.stripeBytes - inPiece % piece.stripeBytes;
    }
    // Nothing past the physical volume's end on the medium (a cut image) is read from what follows.
    const Area& a = piece.areas[area];
    // When the area is missing or inArea lies past its volume's end, at stays empty while length
    // stays nonzero, which readBytes treats as missing data.
    if (a.mediumStart && inArea < a.mediumEnd - *a.mediumStart) {
        run.at = *a.mediumStart + inArea;
        run.length = std::min(run.length, a.mediumEnd - *run.at);
    }
    return run;
}

std::size_t LogicalVolumeSource::readBytes(std::uint64_t offset, std::span<std::uint8_t> buffer) const {
    std::size_t done = 0;
    while (done < buffer.size()) {
        const Run run = runAt(offset + done);
        if (!run.at) {
            // A zero length means no piece holds the offset and just ends the read; a nonzero one
            // means a missing volume, remembered for lastError.
            if (run.length != 0) missing_.store(1, std::memory_order_relaxed);
            break;
        }
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(run.length, buffer.size() - done));
        const std::size_t got = medium_.readBytes(*run.at, buffer.subspan(done, n));
        done += got;
        // A short read from the medium ends the loop; the medium's own lastError then says why.
        if (got < n) break;
    }
    return done;
}

int LogicalVolumeSource::lastError() const {
    // An error from the medium is reported before the missing-volume ENXIO.
    if (const int e = medium_.lastError(); e != 0) return e;
    return missing_.load(std::memory_order_relaxed) != 0 ? ENXIO : 0;
}

}  // namespace corvello::lvm
