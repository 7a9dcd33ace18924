#ifndef VELA_SIM_SIMDECODER_H
#define VELA_SIM_SIMDECODER_H

#include <cstdint>

#include "vela/sim/I2cSlave.h"
#include "vela/sim/SimDecoderRegisters.h"
#include "vela/sim/SimTypes.h"

namespace vela::sim {

// The SAA7113 as an I2C slave at address bytes 0x4A/0x4B, with its register
// file. The board calls OnBus after every change of the bus lines; the levels
// are the bus levels, the wired-AND of the master and every slave, this one
// included. The decoder changes its own SDA output only while SCL is low, as
// the chip does, so its own changes never look like START or STOP.
class SimDecoder {
 public:
  SimDecoder();

  void OnBus(bool scl, bool sda);
  bool PullsSdaLow() const;  // this slave's open-drain output

  void SetAbsent(bool absent);  // acknowledges no address, drives nothing
  void AttachVideoSource(VideoSource source, unsigned inputMode);

  // What a bus read of `subaddress` gives now, without side effects.
  std::uint8_t PeekRegister(std::uint8_t subaddress) const;

  // Registers as written and the identification index, to and from a state.
  void SaveTo(SimState& state) const;
  void LoadFrom(const SimState& state);

  I2cCounts GetCounts() const;

 private:
  // Joins the bus logic to the register file: the first written byte sets
  // the subaddress pointer, every data byte moves it on by one.
  class Target : public I2cSlaveTarget {
   public:
    explicit Target(SimDecoder& decoder) : decoder(decoder) {}
    void ByteWritten(std::uint8_t byte, bool firstOfTransfer) override;
    std::uint8_t ByteToRead() override;
    void ByteRead(bool acknowledged) override;

   private:
    SimDecoder& decoder;
  };

  void AdvancePointer();

  I2cSlave slave;
  SimDecoderRegisters registers;
  std::uint8_t pointer = 0;  // subaddress of the next data byte
};

}  // namespace vela::sim

#endif
