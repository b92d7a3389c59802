#include "xpm_colour_index.h"

#include <bit>

namespace xpmimage {
namespace {

// Open addressing over 24-bit colours. A photograph has a few hundred
// thousand colours; a linear search over them per pixel would take minutes.
class ColourMap {
 public:
  static constexpr uint32_t kEmpty = 0xFFFFFFFFu; // not a 24-bit colour

  ColourMap() { rehash(1024); }

  // Returns the index of colour, giving it nextIndex when it is new.
  uint32_t find_or_insert(uint32_t colour, uint32_t nextIndex, bool& inserted) {
    std::size_t slot = hash(colour);
    for (;;) {
      Slot& s = slots_[slot];
      if (s.key == colour) {
        inserted = false;
        return s.value;
      }
      if (s.key == kEmpty) break;
      slot = (slot + 1) & mask_;
    }
    inserted = true;
    slots_[slot] = Slot{colour, nextIndex};
    if (++size_ * 2 > slots_.size()) rehash(slots_.size() * 2);
    return nextIndex;
  }

 private:
  struct Slot {
    uint32_t key;
    uint32_t value;
  };

  std::size_t hash(uint32_t colour) const {
    // Fibonacci hashing: neighbouring colours land far apart.
    return static_cast<std::size_t>((colour * 0x9E3779B1u) >> shift_);
  }

  void rehash(std::size_t capacity) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(capacity, Slot{kEmpty, 0});
    mask_ = capacity - 1;
    shift_ = 32 - std::countr_zero(capacity);
    for (const Slot& s : old) {
      if (s.key == kEmpty) continue;
      std::size_t slot = hash(s.key);
      while (slots_[slot].key != kEmpty) slot = (slot + 1) & mask_;
      slots_[slot] = s;
    }
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  int shift_ = 0;
  std::size_t size_ = 0;
};

} // namespace

void index_colours(const uint8_t* bgr, std::size_t pixelCount, IndexedImage& out) {
  out.palette.clear();
  out.indices.resize(pixelCount);
  if (pixelCount == 0) return;

  ColourMap map;
  // Flat images repeat the previous pixel most of the time.
  uint32_t lastColour = ColourMap::kEmpty;
  uint32_t lastIndex = 0;
  for (std::size_t i = 0; i < pixelCount; ++i, bgr += 3) {
    const uint32_t colour = pack_bgr(bgr);
    if (colour != lastColour) {
      bool inserted = false;
      lastIndex = map.find_or_insert(colour, static_cast<uint32_t>(out.palette.size()), inserted);
      if (inserted) out.palette.push_back(colour);
      lastColour = colour;
    }
    out.indices[i] = lastIndex;
  }
}

} // namespace xpmimage
