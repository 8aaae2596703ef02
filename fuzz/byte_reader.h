// Reads a fuzz input as a stream of small decisions; past its end every
// read gives zeros, so that any input makes a whole run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kemfuzz {

class ByteReader {
public:
  ByteReader(const uint8_t *data, size_t size) : data_(data), size_(size) {}

  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint16_t U16() { return uint16_t(Byte() | Byte() << 8); }
  uint32_t U32() { return uint32_t(U16()) | uint32_t(U16()) << 16; }
  bool Done() const { return at_ >= size_; }
  // Up to limit bytes of text (zero bytes included), its length read first.
  std::string Text(size_t limit) {
    size_t length = Byte() % (limit + 1);
    std::string text;
    for (size_t i = 0; i < length && !Done(); ++i) text.push_back(char(Byte()));
    return text;
  }

private:
  const uint8_t *data_;
  size_t size_;
  size_t at_ = 0;
};

} // namespace kemfuzz
