#pragma once
// A failing disk (or a volume of it) rescued into an image file with its map beside it: the one
// call both front ends make. A new image is started when neither the image nor its map exists;
// run again with the same names, it resumes where the map says the last run stopped. The image
// is then read with its map (FileReadSeek finds IMAGE.map beside it), so that every byte the
// rescue could not read is unread, never zeros.

#include <string>
#include <vector>

#include "device/DiskRescue.h"

namespace corvello {

struct ImageRescueRequest {
    std::string imagePath;
    std::string mapPath;  // empty: imagePath + ".map"
    RescueSettings settings;
    std::string commandLine;  // written into the map's heading, for the user
};

struct ImageRescueResult {
    // Empty when the rescue ran (to its end, or stopped); else why it could not start, in one
    // sentence (an image without its map, a map of another medium, a file that cannot be made).
    std::string refusal;
    bool resumed = false;
    std::string mapPath;
    RescueOutcome outcome;
};

// Rescues medium into request.imagePath. host (may be null) gets progress and the status line
// ("rescued ... of ..., N read errors, ... at 0x..., ... /s, copying") and is polled to stop:
// a stop leaves the image and its map consistent, to be resumed.
ImageRescueResult rescueToImage(const ByteSource& medium, const ImageRescueRequest& request, ScanHost* host);

// The path of the map of an image: mapPath, or imagePath + ".map".
std::string rescueMapPath(const ImageRescueRequest& request);

}  // namespace corvello
