/*
 * Guesses the format of an image file from its first bytes, and moves raw bytes into and out of a
 * HexImage. The guess weighs control characters before it looks for a record start, so binary data
 * that happens to begin like a hex record still counts as binary. ReadBinary and BinaryBytes are
 * opposites over a range the image holds in full.
 */
#include "vela/data/ImageFormat.h"

#include <cstdio>

#include "vela/support/Check.h"
#include "vela/support/Numbers.h"
#include "vela/support/Text.h"

namespace {

bool IsLineBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

}  // namespace

ImageFormat GuessImageFormat(const std::string& head) {
  std::size_t odd = 0;
  for (const char c : head) {
    const auto u = static_cast<unsigned char>(c);
    if (u == 0) return ImageFormat::Binary;
    if ((u < 0x20 && !IsLineBlank(c)) || u == 0x7F) ++odd;
  }
  // Random bytes hold about 10 % control characters; text, UTF-8 included,
  // holds none.
  if (odd * 20 > head.size()) return ImageFormat::Binary;
  std::size_t i = 0;
  while (i < head.size() && IsLineBlank(head[i])) ++i;
  // A record start needs three characters from the first non-blank one on; a shorter head stays
  // Unknown.
  if (i + 2 < head.size()) {
    if (head[i] == ':' && vela::HexDigit(head[i + 1]) >= 0 && vela::HexDigit(head[i + 2]) >= 0) {
      return ImageFormat::IntelHex;
    }
    if ((head[i] == 'S' || head[i] == 's') && head[i + 1] >= '0' && head[i + 1] <= '9' &&
        vela::HexDigit(head[i + 2]) >= 0) {
      return ImageFormat::SRecord;
    }
  }
  return ImageFormat::Unknown;
}

bool ReadBinary(const std::string& bytes, std::uint64_t at, HexImage& image, HexFileError& error,
                std::uint64_t limit) {
  // The sum is one past the last byte, so bytes may end exactly at the limit: with a limit of
  // 0x100, 16 bytes from 0xF0 fit and 17 do not.
  if (at + bytes.size() > limit) {
    char text[128];
    std::snprintf(text, sizeof text, "%llu bytes from 0x%05llX run to 0x%05llX, beyond the last address 0x%05llX",
                  static_cast<unsigned long long>(bytes.size()), static_cast<unsigned long long>(at),
                  static_cast<unsigned long long>(at + bytes.size() - 1),
                  static_cast<unsigned long long>(limit - 1));
    error.line = 0;
    error.text = text;
    return false;
  }
  // Built aside and moved in, so the bytes replace what the image held and are not merged with it.
  HexImage read;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    read.Set(static_cast<std::uint32_t>(at + i), static_cast<std::uint8_t>(bytes[i]));
  }
  image = std::move(read);
  return true;
}

std::string BinaryBytes(const HexImage& image, std::uint32_t from, std::uint64_t to) {
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(to - from));
  for (std::uint64_t a = from; a < to; ++a) {
    VELA_CHECK(image.Has(static_cast<std::uint32_t>(a)));
    bytes.push_back(static_cast<char>(image.Get(static_cast<std::uint32_t>(a))));
  }
  return bytes;
}
