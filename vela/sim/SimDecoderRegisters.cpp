#include "vela/sim/SimDecoderRegisters.h"

#include "vela/support/Check.h"

namespace vela::sim {

namespace {

constexpr std::uint8_t identificationSubaddress = 0x00;
constexpr std::uint8_t statusSubaddress = 0x1F;

// The identification nibbles behind subaddress 0x00, one per index; a driver
// stepping the index from 0 to 15 reads "1f7113d0e1000000".
constexpr std::array<std::uint8_t, 16> identification = {
    0x1, 0xF, 0x7, 0x1, 0x1, 0x3, 0xD, 0x0, 0xE, 0x1, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0};
constexpr std::uint8_t chipVersion = 0x1;  // high nibble of 0x00; fixed, our choice

// Status 0x1F: bit 7 interlaced, bit 6 loops NOT locked, bit 5 60 Hz field
// rate, bit 0 ready for capture. With nothing on the selected input, or a
// standard the settings do not fit, the loops cannot lock; a locked 50 Hz
// (PAL, SECAM) or 60 Hz (NTSC) source is interlaced and ready.
constexpr std::uint8_t statusNotLocked = 0x40;
constexpr std::uint8_t statusLocked50 = 0x81;
constexpr std::uint8_t statusLocked60 = 0xA1;

// The settings the lock depends on.
constexpr std::uint8_t input1Subaddress = 0x02;  // MODE, the input select, in bits 3:0
constexpr std::uint8_t inputModeMask = 0x0F;
constexpr std::uint8_t syncSubaddress = 0x08;    // AUFD bit 7 (automatic field rate), FSEL bit 6 (60 Hz)
constexpr std::uint8_t syncAufd = 0x80;
constexpr std::uint8_t syncFsel = 0x40;
constexpr std::uint8_t chromaSubaddress = 0x0E;  // CSTD, the colour standard, in bits 6:4
constexpr std::uint8_t chromaStandardMask = 0x70;
// CSTD 0 is PAL B/G/D/H/I at 50 Hz and NTSC-M at 60 Hz; SECAM is 5. The other
// codes (PAL-M, PAL-Nc, PAL-60, NTSC-Japan) fit none of the simulated sources.
constexpr std::uint8_t chromaPalOrNtsc = 0x00;
constexpr std::uint8_t chromaSecam = 0x50;

// Slicer status 0x60-0x62: the simulated board never feeds the data slicer
// a signal carrying teletext, VPS or closed captions, so no "data valid"
// flag is ever set and every slicer status byte reads 0x00.
constexpr std::uint8_t slicerStatus = 0x00;

// Reserved subaddresses read 0x00 (no source settles it; our choice).
constexpr std::uint8_t reservedValue = 0x00;

struct Range {
  std::uint8_t first;
  std::uint8_t last;
};

constexpr std::array<Range, 6> existing = {{
    {0x00, 0x13}, {0x15, 0x17}, {0x1F, 0x1F}, {0x40, 0x5B}, {0x5E, 0x5E}, {0x60, 0x62}}};

bool IsSlicerStatus(std::uint8_t subaddress) {
  return subaddress >= 0x60 && subaddress <= 0x62;
}

bool IsWritable(std::uint8_t subaddress) {
  return SimDecoderRegisters::Exists(subaddress) && !SimDecoderRegisters::IsReadOnly(subaddress);
}

}  // namespace

bool SimDecoderRegisters::Exists(std::uint8_t subaddress) {
  for (const Range& range : existing) {
    if (subaddress >= range.first && subaddress <= range.last) return true;
  }
  return false;
}

bool SimDecoderRegisters::IsReadOnly(std::uint8_t subaddress) {
  return subaddress == identificationSubaddress || subaddress == statusSubaddress ||
         IsSlicerStatus(subaddress);
}

std::uint8_t SimDecoderRegisters::Read(std::uint8_t subaddress) const {
  if (subaddress == identificationSubaddress) {
    return static_cast<std::uint8_t>((chipVersion << 4) | identification[idIndex]);
  }
  if (subaddress == statusSubaddress) return Status();
  if (IsSlicerStatus(subaddress)) return slicerStatus;
  if (!Exists(subaddress)) return reservedValue;
  return written[subaddress];
}

// Writes to read-only and reserved subaddresses are acknowledged on the bus
// and dropped here; 0x00 is the exception, where the data byte selects the
// identification index.
void SimDecoderRegisters::Write(std::uint8_t subaddress, std::uint8_t value) {
  if (subaddress == identificationSubaddress) {
    idIndex = value & 0x0F;
  } else if (IsWritable(subaddress)) {
    written[subaddress] = value;
  }
}

void SimDecoderRegisters::SetVideoSource(VideoSource source, unsigned inputMode) {
  VELA_CHECK(inputMode<=inputModeMask);
  videoSource = source;
  videoInputMode = inputMode;
}

// Locked when the selected input carries the source, the field rate is
// detected automatically or forced to the source's, and the colour standard
// is the source's.
std::uint8_t SimDecoderRegisters::Status() const {
  if (videoSource == VideoSource::None) return statusNotLocked;
  if ((written[input1Subaddress] & inputModeMask) != videoInputMode) return statusNotLocked;
  const bool sixty = videoSource == VideoSource::Ntsc;
  const std::uint8_t sync = written[syncSubaddress];
  if ((sync & syncAufd) == 0 && ((sync & syncFsel) != 0) != sixty) return statusNotLocked;
  const std::uint8_t wanted = videoSource == VideoSource::Secam ? chromaSecam : chromaPalOrNtsc;
  if ((written[chromaSubaddress] & chromaStandardMask) != wanted) return statusNotLocked;
  return sixty ? statusLocked60 : statusLocked50;
}

void SimDecoderRegisters::SaveTo(SimState& state) const {
  state.decoderRegisters = written;
  state.decoderIdIndex = idIndex;
}

// Only the writable registers are taken, so the read-only and reserved
// entries of a state never show through.
void SimDecoderRegisters::LoadFrom(const SimState& state) {
  VELA_CHECK(state.decoderIdIndex<16);
  for (unsigned i = 0; i < written.size(); ++i) {
    written[i] = IsWritable(static_cast<std::uint8_t>(i)) ? state.decoderRegisters[i] : 0;
  }
  idIndex = state.decoderIdIndex;
}

}  // namespace vela::sim
