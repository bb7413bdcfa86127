/*
 * Starts or resumes the rescue of a medium into an image file, refusing before anything is written
 * when the image, its map and the medium do not agree. rescueToImage decides between a new and a
 * resumed rescue from what already exists at the image and map paths, loads or builds the
 * RescueMap, sizes the image to the medium and then hands the map and an ImageWithMap target to
 * rescueMedium. ImageWithMap writes bytes into the image and, on each map save, syncs the image
 * before rewriting the map file. Each refusal returns before rescueMedium runs, so outcome then
 * keeps its default value.
 */
#include "device/ImageRescue.h"

#include <chrono>

#include "common/DisplayFormat.h"
#include "platform/ImageFile.h"
#include "platform/ProgramPath.h"
#include "platform/RawFile.h"
#include "platform/Time.h"

namespace corvello {

namespace {

// Local wall-clock time as "YYYY-MM-DD hh:mm:ss" for the map heading; empty when localTime fails,
// so the heading line then ends after its label.
std::string nowText() {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    const std::optional<platform::CivilTime> t = platform::localTime({static_cast<std::int64_t>(seconds), 0});
    if (!t) return {};
    return format("%04d-%02d-%02d %02d:%02d:%02d", t->year, t->month, t->day, t->hour, t->minute, t->second);
}

// The text of the last heading line of each saved map; a phase not listed gives an empty text,
// which still adds a heading line.
const char* phaseHeading(RescuePhase phase) {
    switch (phase) {
        case RescuePhase::Copying: return "Copying non-tried blocks...";
        case RescuePhase::Trimming: return "Trimming failed blocks...";
        case RescuePhase::Scraping: return "Scraping failed blocks...";
        case RescuePhase::Retrying: return "Retrying bad sectors...";
        case RescuePhase::Finished: return "Finished";
        default: return "";
    }
}

// The image file and the map beside it.
class ImageWithMap : public RescueTarget {
public:
    // image_ is held by reference, so the ImageFile must outlive this target; heading holds the
    // lines common to every save.
    ImageWithMap(platform::ImageFile& image, std::string mapPath, std::vector<std::string> heading)
        : image_(image), mapPath_(std::move(mapPath)), heading_(std::move(heading)) {}

    // On failure the reason is kept in failure_ for the caller to read through failure(); the
    // caller decides whether to stop.
    bool write(std::uint64_t pos, std::span<const std::uint8_t> bytes) override {
        if (image_.writeAt(pos, bytes.data(), bytes.size())) return true;
        failure_ = "writing the image stopped: " + platform::errorText(image_.errorCode());
        return false;
    }

    bool saveMap(const RescueMap& map) override {
        // The bytes first: the map never counts bytes the image does not hold yet.
        if (!image_.sync()) {
            failure_ = "writing the image stopped: " + platform::errorText(image_.errorCode());
            return false;
        }
        // A copy per save, so each saved map carries exactly one time line and one phase line
        // after the common heading.
        std::vector<std::string> heading = heading_;
        heading.push_back("Current time: " + nowText());
        heading.emplace_back(phaseHeading(map.phase));
        int error = 0;
        // The whole map text is rebuilt and written on every save, with the heading first and then
        // the status line and areas.
        if (platform::replaceFileWith(mapPath_, map.text(heading), error)) return true;
        failure_ = "the map " + mapPath_ + " cannot be written: " + platform::errorText(error);
        return false;
    }

    std::string failure() const override { return failure_; }

private:
    platform::ImageFile& image_;
    std::string mapPath_;
    std::vector<std::string> heading_;
    std::string failure_;
};

}  // namespace

std::string rescueMapPath(const ImageRescueRequest& request) {
    return request.mapPath.empty() ? request.imagePath + ".map" : request.mapPath;
}

ImageRescueResult rescueToImage(const ByteSource& medium, const ImageRescueRequest& request, ScanHost* host) {
    ImageRescueResult result;
    result.mapPath = rescueMapPath(request);
    // The medium's length: a new map covers exactly this, and a loaded map must describe the same
    // length.
    const std::uint64_t size = medium.sourceBytes();
    const bool haveImage = platform::somethingAt(request.imagePath);
    const bool haveMap = platform::somethingAt(result.mapPath);

    RescueMap map(size);
    if (haveMap) {
        std::string why;
        std::optional<RescueMap> loaded = RescueMap::load(result.mapPath, why);
        if (!loaded) {
            result.refusal = "the map " + result.mapPath + " cannot be read: " + why + ".";
            return result;
        }
        // A map with no areas (extent 0) passes this check and is used as loaded.
        if (loaded->extent() != 0 && loaded->extent() != size) {
            result.refusal = format("the map %s describes a medium of %llu bytes, but this one holds %llu: it is the "
                                    "map of another disk or volume.",
                                    result.mapPath.c_str(), static_cast<unsigned long long>(loaded->extent()),
                                    static_cast<unsigned long long>(size));
            return result;
        }
        // A map with no rescued bytes and no image is accepted: a fresh image is created and the
        // map's other states are kept.
        if (!haveImage && loaded->bytesIn(AreaState::Rescued) > 0) {
            result.refusal = "the map " + result.mapPath + " counts bytes as rescued into " + request.imagePath +
                             ", which is not there: give the image it belongs to, or another map.";
            return result;
        }
        map = std::move(*loaded);
    } else if (haveImage) {
        result.refusal = request.imagePath + " exists and no map beside it (" + result.mapPath +
                         ") tells what it holds: an existing file is never overwritten. Give a new name, or the "
                         "map with --map FILE to resume.";
        return result;
    }

    platform::ImageFile image;
    result.resumed = haveImage;
    // resumed is set before the open, so a refusal here still reports whether an existing image
    // was found.
    if (haveImage ? !image.openExisting(request.imagePath) : !image.create(request.imagePath)) {
        result.refusal = (haveImage ? "cannot open " : "cannot create ") + request.imagePath + ": " +
                         platform::errorText(image.errorCode()) + ".";
        return result;
    }
    // The image has the medium's length from the start; what is not rescued reads as zeros in
    // it, and its map says so.
    if (!image.extendTo(size)) {
        result.refusal = "cannot make " + request.imagePath + " " + std::to_string(size) +
                         " bytes long: " + platform::errorText(image.errorCode()) + ".";
        return result;
    }
    std::vector<std::string> heading = {std::string("Mapfile. Created by Corvello ") + platform::programVersion() +
                                        " (GNU ddrescue's mapfile format)"};
    if (!request.commandLine.empty()) heading.push_back("Command line: " + request.commandLine);
    heading.push_back("Start time:   " + nowText());
    ImageWithMap target(image, result.mapPath, heading);
    // A new rescue leaves a map at once, so that an image never stands without one.
    if (!haveMap && !target.saveMap(map)) {
        result.refusal = target.failure() + ".";
        image.close();
        return result;
    }
    result.outcome = rescueMedium(medium, map, target, request.settings, host);
    // A failed close replaces only a Finished outcome; a stopped or failed rescue keeps its own
    // end and failure text.
    if (!image.close() && result.outcome.end == RescueEnd::Finished) {
        result.outcome.end = RescueEnd::TargetFailed;
        result.outcome.failure = "writing the image stopped: " + platform::errorText(image.errorCode());
    }
    return result;
}

}  // namespace corvello
