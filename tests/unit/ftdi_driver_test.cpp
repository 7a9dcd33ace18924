// The FTDI backend's pieces on their own: the simulated MPSSE engine against
// FTDI's command documentation, with a one-bit delay (a chip in BYPASS) on
// the cable, and the driver's traffic through it.
#include "vela/driver/FtdiDriver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "vela/sim/SimMpsse.h"

namespace {

using vela::FtdiWiring;
using vela::sim::SimMpsse;
using Bytes = std::vector<std::uint8_t>;

// A board that is one TAP data bit: TDI is taken on TCK's rising edge and
// put on TDO at the falling edge after, as a chip in BYPASS does. Levels as a
// parallel port's registers give them to the Vela Board: TCK control bit 1,
// TDI control bit 3 inverted, TDO status bit 7; SDA read on status bit 3
// follows the SDA pull (data bit 1) inverted.
class BypassBoard : public vela::PortDriver {
 public:
  std::uint8_t Read(std::uint16_t address) override {
    if (address == 0x379) return static_cast<std::uint8_t>(0x77 | (tdo ? 0x80 : 0) | ((data & 0x02) ? 0 : 0x08));
    return 0xFF;
  }
  void Write(std::uint16_t address, std::uint8_t value) override {
    if (address == 0x378) data = value;
    if (address != 0x37A) return;
    const bool tck = value & 0x02;
    const bool tdi = !(value & 0x08);
    if (tck && !this->tck) held = tdi;
    if (!tck && this->tck) tdo = held;
    this->tck = tck;
    ++controlWrites;
  }
  bool tck = false, held = false, tdo = false;
  std::uint8_t data = 0;
  unsigned controlWrites = 0;
};

struct Engine {
  BypassBoard* board = new BypassBoard;
  SimMpsse mpsse{std::unique_ptr<vela::PortDriver>(board), FtdiWiring{}};
  Bytes Send(const Bytes& bytes) {
    std::string error;
    EXPECT_TRUE(mpsse.Write(bytes.data(), bytes.size(), error));
    Bytes answer;
    std::uint8_t b = 0;
    while (mpsse.Read(&b, 1, error)) answer.push_back(b);
    return answer;
  }
};

// TCK pin out and high (the chip's TCK low), TDI and TMS out.
const Bytes restHigh{0x80, 0x0B, 0x0B};

TEST(SimMpsse, AnswersAsTheCommandDocumentationSays) {
  struct Case {
    const char* what;
    Bytes in;
    Bytes out;
  };
  const Case cases[] = {
      {"a bad opcode comes back after 0xFA", {0xAA, 0xAB}, {0xFA, 0xAA, 0xFA, 0xAB}},
      // ADBUS6 reads SDA, which the floating SDA pull line (ADBUS5) pulls low.
      {"outputs read back as set, inputs float high", {0x80, 0x05, 0x0F, 0x81}, {0xB5}},
      {"the high byte likewise", {0x82, 0x00, 0x01, 0x83}, {0xFE}},
      // The SDA pull (ADBUS5) high pulls SDA low, which ADBUS6 reads; TDO
      // (ADBUS2) is the chip's TDO inverted, as pin 11 carries it.
      {"the decoder bus's read pin", {0x80, 0x20, 0x3B, 0x81, 0x80, 0x00, 0x3B, 0x81}, {0xA4, 0xC4}},
      // Loopback: TDO reads TDI. Three bits LSB first end in the top three.
      {"k bits read land in the top k bits", {0x84, 0x80, 0x0B, 0x0B, 0x3E, 0x02, 0x05, 0x85}, {0xA0}},
      {"a byte read is LSB first", {0x84, 0x80, 0x0B, 0x0B, 0x3C, 0x00, 0x00, 0x96, 0x85}, {0x96}},
      {"a command's operands may come in another transfer", {0x84, 0x80, 0x0B}, {}},
  };
  for (const Case& c : cases) {
    Engine e;
    EXPECT_EQ(e.Send(c.in), c.out) << c.what;
  }
}

// With TCK resting high at the pin, the chip's rising edge is the pin's
// falling one: writing on the pin's rising edge and reading on its falling
// edge (0x3C, 0x3E, 0x6E) reads back what went in, one bit late, as BYPASS
// gives it. The edges of a cable without the inversion (0x39, 0x3B) read and
// write at the wrong moments, and the data does not come back.
TEST(SimMpsse, OnlyTheEdgesOfThisCableShiftThroughBypass) {
  struct Case {
    std::uint8_t bitsOp;
    std::uint8_t bytesOp;
    bool comesBack;
  };
  for (const Case c : {Case{0x3E, 0x3C, true}, Case{0x3B, 0x39, false}}) {
    Engine e;
    e.Send(restHigh);
    Bytes answer = e.Send({c.bytesOp, 0x01, 0x00, 0x5A, 0xC3, c.bitsOp, 0x03, 0x09});
    ASSERT_EQ(answer.size(), 3u);
    // 0x5A, 0xC3, then 0x9 in four bits, delayed by one bit with a 0 first;
    // the pin carries TDO inverted.
    const std::uint32_t sent = 0x5A | (0xC3 << 8) | (0x9u << 16);
    const std::uint32_t got =
        ~(answer[0] | (answer[1] << 8) | static_cast<std::uint32_t>(answer[2] >> 4) << 16) & 0xFFFFF;
    EXPECT_EQ(got == ((sent << 1) & 0xFFFFF), c.comesBack) << std::hex << unsigned(c.bitsOp) << " " << got;
  }
}

TEST(SimMpsse, ClocksWithoutDataAndTheRate) {
  Engine e;
  e.Send(restHigh);
  e.Send({0x8E, 0x04, 0x8F, 0x01, 0x00});  // 5, then 2 x 8
  EXPECT_EQ(e.mpsse.Counts().tckCycles, 21u);
  EXPECT_EQ(e.board->controlWrites, 1u + 2 * 21);
  EXPECT_DOUBLE_EQ(e.mpsse.TckHz(), 6e6 / 1);  // after reset: divide-by-5 on, divisor 0
  e.Send({0x8A, 0x86, 0x04, 0x00});
  EXPECT_DOUBLE_EQ(e.mpsse.TckHz(), 6e6);  // 60 MHz / (5 x 2)
  e.Send({0x86, 0x00, 0x00});
  EXPECT_DOUBLE_EQ(e.mpsse.TckHz(), 30e6);
}

TEST(FtdiWiring, ReadsLinesOnFreePins) {
  struct Case {
    const char* text;
    unsigned scl, sda, sdaRead;
    const char* error;
  };
  const Case cases[] = {
      {"", 4, 5, 6, ""},
      {"SDAREAD=acbus0,scl=ADBUS7", 7, 5, 8, ""},
      {"sda=ACBUS7", 4, 15, 6, ""},
      {"scl=ADBUS2", 0, 0, 0, "ADBUS2 is a JTAG pin of the MPSSE engine; put scl on ADBUS4-ADBUS7 or ACBUS0-ACBUS7"},
      {"scl=ADBUS5", 0, 0, 0, "two lines on one pin (scl ADBUS5, sda ADBUS5, sdaread ADBUS6)"},
      {"sda=CBUS1", 0, 0, 0, "unknown pin \"CBUS1\" for sda; use ADBUS4-ADBUS7 or ACBUS0-ACBUS7"},
      {"tck=ADBUS4", 0, 0, 0,
       "unknown item \"tck=ADBUS4\"; use LINE=PIN with LINE scl, sda or sdaread, for example "
       "scl=ADBUS4,sda=ADBUS5,sdaread=ADBUS6"},
  };
  for (const Case& c : cases) {
    FtdiWiring w;
    std::string error;
    const bool ok = vela::ParseFtdiWiring(c.text, w, error);
    EXPECT_EQ(ok, *c.error == '\0') << c.text;
    EXPECT_EQ(error, c.error) << c.text;
    if (ok) {
      EXPECT_EQ((std::vector<unsigned>{w.scl, w.sda, w.sdaRead}), (std::vector<unsigned>{c.scl, c.sda, c.sdaRead}));
    }
  }
}

// A link that answers nothing, or the wrong thing, to the start's check.
class DeafLink : public vela::MpsseLink {
 public:
  explicit DeafLink(Bytes answer) : answer(std::move(answer)) {}
  bool Write(const std::uint8_t*, std::size_t, std::string&) override { return true; }
  bool Read(std::uint8_t* data, std::size_t size, std::string& error) override {
    if (answer.size() < size) {
      error = "the adapter sent 0 of 2 bytes in time";
      return false;
    }
    std::copy(answer.begin(), answer.begin() + static_cast<std::ptrdiff_t>(size), data);
    return true;
  }
  Bytes answer;
};

TEST(FtdiDriver, StartRefusesAnEngineThatDoesNotAnswer) {
  std::string error;
  EXPECT_EQ(vela::FtdiDriver::Start(std::make_unique<DeafLink>(Bytes{}), FtdiWiring{}, 6000000, error), nullptr);
  EXPECT_EQ(error, "the adapter's MPSSE engine does not answer (the adapter sent 0 of 2 bytes in time)");
  EXPECT_EQ(vela::FtdiDriver::Start(std::make_unique<DeafLink>(Bytes{0xAA, 0x00}), FtdiWiring{}, 6000000, error),
            nullptr);
  EXPECT_EQ(error,
            "the adapter's MPSSE engine answered a test command with 0xAA 0x00 instead of 0xFA 0xAA: it is not an "
            "FT232H/FT2232H in MPSSE mode, or its channel is in use");
}

// The register path: every register access is one GPIO command, the levels
// those of a PC's port at the connector; the TCK rate is the divisor's.
TEST(FtdiDriver, RegistersBecomeGpioLevels) {
  struct Case {
    std::uint32_t hz;
    std::uint32_t got;
  };
  for (const Case c : {Case{6000000, 6000000}, Case{7000000, 6000000}, Case{30000000, 30000000},
                       Case{1000, 1000}, Case{100, 100}}) {
    auto* board = new BypassBoard;
    auto link = std::make_unique<SimMpsse>(std::unique_ptr<vela::PortDriver>(board), FtdiWiring{});
    SimMpsse* mpsse = link.get();
    std::string error;
    auto driver = vela::FtdiDriver::Start(std::move(link), FtdiWiring{}, c.hz, error);
    ASSERT_NE(driver, nullptr) << error;
    EXPECT_EQ(driver->TckHz(), c.got);
    EXPECT_NEAR(mpsse->TckHz(), c.got, 1e-6);
    // At rest: TCK pin high (TCK low at the chip), TDI high, TMS low, the bus released.
    EXPECT_EQ(mpsse->Levels() & 0x3F, 0x03 | 0x04);  // TDO floats high
    const std::uint64_t writes = mpsse->Counts().writes;
    driver->Write(0x37A, 0x02 | 0x04);  // TCK high and TMS high at the chip, TDI high
    EXPECT_EQ(mpsse->Levels() & 0x0B, 0x0A);
    driver->Write(0x378, 0x03);  // both pulls on
    EXPECT_EQ(mpsse->Levels() & 0x30, 0x30);
    EXPECT_EQ(driver->Read(0x379) & 0x08, 0x00);  // SDA pulled low
    driver->Write(0x378, 0x00);
    EXPECT_EQ(driver->Read(0x379) & 0x08, 0x08);
    EXPECT_EQ(driver->Read(0x378), 0x00);  // written values read back, without a transfer
    EXPECT_EQ(driver->Read(0x37A), 0x06);
    EXPECT_EQ(mpsse->Counts().writes - writes, 5u);
  }
}

// The engine path: a scan without reads asks for nothing back, and one that
// reads a few positions gets a byte for each group of them, not the scan.
TEST(FtdiDriver, ScansReadBackOnlyWhatIsAsked) {
  auto* board = new BypassBoard;
  auto link = std::make_unique<SimMpsse>(std::unique_ptr<vela::PortDriver>(board), FtdiWiring{});
  SimMpsse* mpsse = link.get();
  std::string error;
  auto driver = vela::FtdiDriver::Start(std::move(link), FtdiWiring{}, 6000000, error);
  ASSERT_NE(driver, nullptr) << error;
  std::vector<std::uint32_t> tdi(10);
  for (unsigned w = 0; w < tdi.size(); ++w) tdi[w] = 0x9E3779B9u * (w + 1);
  const std::uint64_t before = mpsse->Counts().bytesRead;
  driver->Scan(tdi.data(), 300, true, nullptr, nullptr);
  driver->Scan(tdi.data(), 300, false, nullptr, nullptr);
  driver->Sync();
  EXPECT_EQ(mpsse->Counts().bytesRead, before);
  std::vector<std::uint32_t> all(10, 0), some(10, 0xFFFFFFFFu);
  driver->Scan(tdi.data(), 300, true, all.data(), nullptr);
  const std::vector<unsigned> positions{3, 5, 40, 299};
  driver->Scan(tdi.data(), 300, true, some.data(), &positions);
  driver->Sync();
  // BYPASS: TDO bit i is TDI bit i-1, bit 0 what the last scan left.
  for (unsigned i = 1; i < 300; ++i) {
    ASSERT_EQ((all[i / 32] >> (i % 32)) & 1u, (tdi[(i - 1) / 32] >> ((i - 1) % 32)) & 1u) << i;
  }
  for (unsigned i = 0; i < 320; ++i) {
    const bool listed = i == 3 || i == 5 || i == 40 || i == 299;
    const unsigned expected = listed ? (tdi[(i - 1) / 32] >> ((i - 1) % 32)) & 1u : 1u;
    ASSERT_EQ((some[i / 32] >> (i % 32)) & 1u, expected) << i;
  }
  // 37 bytes, a bit command and the exit bit for the whole scan; two groups
  // and the exit bit for the four positions.
  EXPECT_EQ(mpsse->Counts().bytesRead - before, 37u + 2 + 3);
}

}  // namespace

namespace {

// An adapter unplugged during the run: the next transfer fails, and the
// program ends with one line saying so, status 1, instead of reading on.
class UnpluggedLink : public SimMpsse {
 public:
  using SimMpsse::SimMpsse;
  bool unplugged = false;
  bool Write(const std::uint8_t* data, std::size_t size, std::string& error) override {
    if (unplugged) {
      error = "USB write failed: usb bulk write failed";
      return false;
    }
    return SimMpsse::Write(data, size, error);
  }
};

TEST(FtdiDriverDeathTest, AnAdapterGoneMidRunEndsTheProgram) {
  EXPECT_EXIT(
      {
        auto link = std::make_unique<UnpluggedLink>(std::make_unique<BypassBoard>(), FtdiWiring{});
        UnpluggedLink* raw = link.get();
        std::string error;
        auto driver = vela::FtdiDriver::Start(std::move(link), FtdiWiring{}, 6000000, error);
        if (driver == nullptr) std::exit(3);
        raw->unplugged = true;
        driver->Read(0x379);
        std::exit(0);
      },
      testing::ExitedWithCode(1),
      testing::HasSubstr("FTDI adapter: USB write failed: usb bulk write failed: the adapter is gone\n"));
}

}  // namespace
