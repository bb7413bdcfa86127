// Fuzz target of raw recovery: the input's first byte tells how many 171-byte records
// (up to 8) open it as a settings file; the rest is the volume that is carved with them. With
// no records the volume is carved with the default signature set the build writes, so that
// every format's structure check meets damaged files. A volume that begins with a FAT, exFAT or
// NTFS boot sector is carved on its clusters, so that the joins of files in pieces run too.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <unistd.h>

#include "common/MemoryResultTree.h"
#include "common/MemoryScanHost.h"
#include "device/VolumeView.h"
#include "raw/CarvingEngine.h"
#include "raw/SignatureDefinition.h"
#include "scan/Carving.h"

namespace {

std::string writeTemp(const char* tag, const std::uint8_t* data, std::size_t size) {
    const std::string path = "/tmp/corvello-fuzz-" + std::to_string(::getpid()) + "-" + tag;
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size > 0) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t records = data[0] % 9;
    const std::size_t settingsSize = std::min(size - 1, records * corvello::kDefinitionRecordSize);
    const std::string settings = writeTemp("set", data + 1, settingsSize);

    corvello::MemoryScanHost host;
    corvello::MemoryResultTree tree;
    // The volume is carved where it lies in memory.
    const corvello::MemorySource source(std::span(data + 1 + settingsSize, size - 1 - settingsSize));
    corvello::CarvingEngine engine;
    if (records == 0) {
        corvello::loadDefinitions(engine, CORVELLO_DEFAULT_SET, true, host);
    } else {
        corvello::loadDefinitions(engine, settings, false, host);
    }
    engine.view = corvello::VolumeView::toEnd(&source, 0);
    const std::size_t volume = size - 1 - settingsSize;
    if (volume >= 512) engine.clusters = corvello::clusterLayoutOf(std::span(data + 1 + settingsSize, 512));
    engine.host = &host;
    engine.resultTree = &tree;
    // A range larger than the image: the engine must cut it at the medium's end.
    engine.rangeBytes = 4 << 20;
    engine.blockSize = 4096;
    engine.carve();
    for (const corvello::CarvedFile& f : engine.carvedFiles)
        if (f.offset < 0 || f.size <= 0 || f.offset + f.size > static_cast<std::int64_t>(size)) __builtin_trap();
    ::unlink(settings.c_str());
    return 0;
}
