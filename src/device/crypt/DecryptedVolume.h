#pragma once
// An unlocked volume read as a medium of its own: each read goes to the encrypted volume below
// and is decrypted in memory, never to a copy on disk. Where each stretch of the unlocked volume
// is stored (and which sector number makes its IV) is told by a layout: LUKS keeps its sectors
// after the header; BitLocker moves its first sectors elsewhere and keeps its metadata areas
// in place.

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "device/VolumeView.h"
#include "device/crypt/SectorCipher.h"

namespace corvello {

// One stretch of the unlocked volume, from the offset asked for.
struct CryptExtent {
    enum class Kind { Cipher, Zero, Plain };
    Kind kind = Kind::Cipher;
    std::uint64_t length = 0;  // bytes from the offset asked for that this holds for
    std::uint64_t stored = 0;  // where the offset asked for is stored, from the volume's start
    std::uint64_t iv = 0;      // the byte offset whose 512-byte sector number makes the IV
};

// A layout of special regions over a default: stored where read, IV from the same offset.
class CryptLayout {
public:
    struct Region {
        std::uint64_t start = 0, end = 0;  // in the unlocked volume
        CryptExtent::Kind kind = CryptExtent::Kind::Zero;
        std::uint64_t storedStart = 0;  // for Cipher and Plain regions: where start is stored
        bool ivFromStored = true;       // Cipher: the IV counts the stored offset, else the logical one
    };
    // length: of the unlocked volume; dataOffset: where its byte 0 is stored; ivBase: added to
    // the logical offset for the IV of the default stretch.
    CryptLayout(std::uint64_t length, std::uint64_t dataOffset, std::uint64_t ivBase)
        : length_(length), dataOffset_(dataOffset), ivBase_(ivBase) {}
    // Regions are looked at in the order added; the first that holds an offset decides.
    void add(Region region);
    CryptExtent extentAt(std::uint64_t offset) const;
    std::uint64_t length() const { return length_; }

private:
    std::uint64_t length_;
    std::uint64_t dataOffset_;
    std::uint64_t ivBase_;
    std::vector<Region> regions_;
};

class DecryptedVolume : public ByteSource {
public:
    // The encrypted volume is the stretch of lower from byte start; unitBytes is the cipher's
    // sector (512 or 4096).
    DecryptedVolume(const ByteSource& lower, std::uint64_t start, CryptLayout layout,
                    std::unique_ptr<SectorCipher> cipher, std::uint32_t unitBytes);
    ~DecryptedVolume() override;

    std::size_t readBytes(std::uint64_t offset, std::span<std::uint8_t> buffer) const override;
    std::uint64_t sourceBytes() const override { return layout_.length(); }
    int lastError() const override {
        const int own = error_.load();
        return own != 0 ? own : lower_.lastError();
    }

private:
    // Reads of at most half a window are served from the last few windows decrypted (a walk over
    // metadata reads a stretch in many small pieces: each window is read and decrypted once);
    // larger reads are decrypted as they come.
    static constexpr std::size_t kWindowBytes = 64 * 1024;
    static constexpr std::size_t kWindows = 8;
    struct Window {
        std::uint64_t start = UINT64_MAX;  // in the unlocked volume
        std::size_t length = 0;            // the bytes decrypted from start
        std::uint64_t used = 0;            // when it was last read (for the least recently used)
        std::vector<std::uint8_t> bytes;
    };
    // Large reads one after the other, each where the last one ended and as long (an image, a
    // carving pass): the encrypted bytes of the next one are read with this one and decrypted on
    // a thread of their own while the caller works on what it got. The medium is read only on the
    // caller's thread, within its reads.
    struct ReadAhead {
        std::uint64_t start = UINT64_MAX;  // of the stretch being decrypted ahead
        std::vector<std::uint8_t> bytes;
        std::future<bool> decrypted;  // false when OpenSSL failed
        std::uint64_t lastEnd = UINT64_MAX;  // where the last large read ended
        std::size_t lastSize = 0;
    };
    std::size_t readLarge(const CryptExtent& e, std::uint64_t offset, std::span<std::uint8_t> out) const;
    std::size_t readSmall(const CryptExtent& e, std::uint64_t offset, std::span<std::uint8_t> out) const;
    std::size_t readCipher(const CryptExtent& e, std::uint64_t offset, std::span<std::uint8_t> out) const;
    // Decrypts count units at data whose first unit's IV sector is ivSector; false when OpenSSL fails.
    bool decryptUnits(std::uint8_t* data, std::size_t count, std::uint64_t ivSector) const;
    const ByteSource& lower_;
    std::uint64_t start_;
    CryptLayout layout_;
    std::unique_ptr<SectorCipher> cipher_;
    // A second cipher with the same keys: a large read decrypts half of each chunk with it on
    // another thread (null when OpenSSL could not copy the keys: one thread then does all).
    std::unique_ptr<SectorCipher> second_;
    std::uint32_t unit_;
    mutable std::mutex mutex_;  // one cipher context, one reader at a time
    mutable std::mutex windowsMutex_;  // taken before mutex_, never after
    mutable std::vector<Window> windows_;
    mutable std::mutex aheadMutex_;  // taken before mutex_, never after
    mutable ReadAhead ahead_;
    mutable std::uint64_t clock_ = 0;
    mutable std::atomic<int> error_{0};
};

}  // namespace corvello
