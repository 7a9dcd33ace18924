#include "vela/sim/SimDecoder.h"

#include "vela/ports/BoardWiring.h"

namespace vela::sim {

SimDecoder::SimDecoder() : slave(wiring::decoderAddress) {}

void SimDecoder::OnBus(bool scl, bool sda) {
  Target target(*this);
  slave.OnBus(scl, sda, target);
}

bool SimDecoder::PullsSdaLow() const { return slave.PullsSdaLow(); }

void SimDecoder::SetAbsent(bool absent) { slave.SetResponding(!absent); }

void SimDecoder::AttachVideoSource(VideoSource source, unsigned inputMode) {
  registers.SetVideoSource(source, inputMode);
}

std::uint8_t SimDecoder::PeekRegister(std::uint8_t subaddress) const {
  return registers.Read(subaddress);
}

void SimDecoder::SaveTo(SimState& state) const { registers.SaveTo(state); }

void SimDecoder::LoadFrom(const SimState& state) { registers.LoadFrom(state); }

I2cCounts SimDecoder::GetCounts() const { return slave.GetCounts(); }

// Past 0xFF the pointer wraps to 0x00 (no source settles it; our choice).
void SimDecoder::AdvancePointer() { pointer = static_cast<std::uint8_t>(pointer + 1); }

void SimDecoder::Target::ByteWritten(std::uint8_t byte, bool firstOfTransfer) {
  if (firstOfTransfer) {
    decoder.pointer = byte;
    return;
  }
  decoder.registers.Write(decoder.pointer, byte);
  decoder.AdvancePointer();
}

std::uint8_t SimDecoder::Target::ByteToRead() { return decoder.registers.Read(decoder.pointer); }

// The pointer moves on after every byte sent, the last one (NACKed) included.
void SimDecoder::Target::ByteRead(bool) { decoder.AdvancePointer(); }

}  // namespace vela::sim
