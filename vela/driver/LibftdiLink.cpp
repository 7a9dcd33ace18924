/*
 * Opens a USB adapter through libftdi, switches its channel A to MPSSE mode and carries command
 * and answer bytes to and from it. The opening function finds the device, prepares it in a fixed
 * order and hands the libftdi context to a link object, which owns it until destruction. Failures
 * come back as false or null with a text in the caller's string. Without VELA_HAVE_LIBFTDI the
 * same two functions become stubs, so callers link either way.
 */
#include "vela/driver/LibftdiLink.h"

#include <chrono>
#include <cstdint>
#include <thread>

#include "vela/support/Numbers.h"
#include "vela/support/Text.h"

#if defined(VELA_HAVE_LIBFTDI)
#include <ftdi.h>
#endif

namespace vela {

#if defined(VELA_HAVE_LIBFTDI)

namespace {

// How long a read waits for the adapter's answer: far beyond a USB round
// trip (0.125 to 1 ms) and a batch's clocks at the slowest TCK a batch can
// take, yet short enough that an unplugged cable is said at once.
constexpr std::chrono::milliseconds readLimit{2000};

// "VID:PID" in hexadecimal, each with or without 0x ("0403:6014",
// "0x0403:0x6014"): the shorthand for the first adapter with those ids.
bool ReadVidPid(const std::string& text, int& vid, int& pid) {
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 1) return false;  // libftdi's own "d:", "i:", "s:" forms
  const auto hex = [](const std::string& part, int& value) {
    std::uint64_t read = 0;
    std::string why;
    if (!ParseHex(part, 0xFFFF, read, why)) return false;
    value = static_cast<int>(read);
    return true;
  };
  // "0403:6014" gives vid 0x0403 and pid 0x6014. When only the second half fails, vid is already
  // set, so both count only on true.
  return hex(text.substr(0, colon), vid) && hex(text.substr(colon + 1), pid);
}

class LibftdiLink final : public MpsseLink {
 public:
  explicit LibftdiLink(ftdi_context* context) : context(context) {}
  ~LibftdiLink() override {
    // Back to the chip's reset mode: every pin an input again.
    ftdi_set_bitmode(context, 0, BITMODE_RESET);
    // Closing still needs the context, so freeing it comes last.
    ftdi_usb_close(context);
    ftdi_free(context);
  }

  bool Write(const std::uint8_t* data, std::size_t size, std::string& error) override {
    // libftdi may take fewer bytes than offered, so the loop advances by what it took: 70000 bytes
    // go as 65536 and then 4464.
    while (size > 0) {
      const int chunk = size > 65536 ? 65536 : static_cast<int>(size);
      const int r = ftdi_write_data(context, data, chunk);
      if (r < 0) {
        error = std::string("USB write failed: ") + Escaped(ftdi_get_error_string(context));
        return false;
      }
      data += r;
      size -= static_cast<std::size_t>(r);
    }
    return true;
  }

  bool Read(std::uint8_t* data, std::size_t size, std::string& error) override {
    // One deadline covers the whole answer, however many calls it takes; the steady clock ignores
    // changes of the system time.
    const auto deadline = std::chrono::steady_clock::now() + readLimit;
    std::size_t got = 0;
    while (got < size) {
      const int r = ftdi_read_data(context, data + got, static_cast<int>(size - got));
      if (r < 0) {
        error = std::string("USB read failed: ") + Escaped(ftdi_get_error_string(context));
        return false;
      }
      got += static_cast<std::size_t>(r);
      // Tested after the read, so an answer completed late still counts.
      if (got < size && std::chrono::steady_clock::now() > deadline) {
        error = "the adapter sent " + std::to_string(got) + " of " + std::to_string(size) + " bytes within " +
                std::to_string(readLimit.count()) + " ms";
        return false;
      }
      // Zero bytes means nothing has arrived yet, not an error; the pause keeps the loop from
      // spinning.
      if (r == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return true;
  }

 private:
  ftdi_context* context;
};

}  // namespace

bool LibftdiBuilt() { return true; }

std::unique_ptr<MpsseLink> OpenLibftdiLink(const std::string& description, std::string& error) {
  ftdi_context* context = ftdi_new();
  if (context == nullptr) {
    error = "libftdi could not make its context";
    return nullptr;
  }
  const auto fail = [&](const std::string& what) {
    // The error text belongs to the context, so it is copied before the free.
    error = what + " (" + Escaped(ftdi_get_error_string(context)) + ")";
    ftdi_free(context);
    return nullptr;
  };
  ftdi_set_interface(context, INTERFACE_A);
  int r = -1;
  if (description.empty()) {
    // The order is a preference: with several adapters plugged in, a 6014 that opens wins over a
    // 6010.
    const int products[] = {0x6014, 0x6010, 0x6011};
    for (int product : products) {
      r = ftdi_usb_open_desc_index(context, 0x0403, product, nullptr, nullptr, 0);
      if (r == 0) break;
    }
    if (r != 0) {
      return fail("no FT232H, FT2232H or FT4232H adapter found (0403:6014, 0403:6010, 0403:6011); plug one in, "
                  "give this user access to it (a udev rule), or name it with VELA_PORT=ftdi:DESCRIPTION");
    }
  } else if (int vid = 0, pid = 0; ReadVidPid(description, vid, pid)) {
    r = ftdi_usb_open_desc_index(context, vid, pid, nullptr, nullptr, 0);
    if (r != 0) {
      return fail("no adapter " + Escaped(description) + " found; plug it in, or give this user access to it "
                  "(a udev rule)");
    }
  } else {
    r = ftdi_usb_open_string(context, description.c_str());
    if (r != 0) {
      return fail("cannot open the adapter " + Escaped(description) +
                  "; check the description (d:BUS/DEVICE, i:VID:PID[:INDEX], s:VID:PID:SERIAL) and this user's "
                  "access to it (a udev rule)");
    }
  }
  // The chain stops at the first step that fails, so the error text is that step's. The flush
  // drops bytes left from earlier use, which would otherwise be read as the first answers; the 1
  // ms latency timer makes the chip return short answers promptly.
  if (ftdi_usb_reset(context) < 0 || ftdi_tcioflush(context) < 0 || ftdi_set_latency_timer(context, 1) < 0 ||
      ftdi_set_bitmode(context, 0, BITMODE_RESET) < 0 || ftdi_set_bitmode(context, 0, BITMODE_MPSSE) < 0) {
    const std::string why = Escaped(ftdi_get_error_string(context));
    ftdi_usb_close(context);
    ftdi_free(context);
    error = "the adapter does not take MPSSE mode (" + why + "): is it an FT232H/FT2232H, and its channel A free?";
    return nullptr;
  }
  // The MPSSE engine needs a moment after the mode change before it takes commands.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // From here the link closes and frees the context; each failure path above has freed it itself.
  return std::make_unique<LibftdiLink>(context);
}

#else

bool LibftdiBuilt() { return false; }

std::unique_ptr<MpsseLink> OpenLibftdiLink(const std::string&, std::string& error) {
  error = "this build has no FTDI backend (it was built without libftdi1: install libftdi1-dev and build again); "
          "VELA_PORT=sim:ftdi is the simulated adapter";
  return nullptr;
}

#endif

}  // namespace vela
