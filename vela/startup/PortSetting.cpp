/*
 * Turns the text of a port setting into a PortSetting, and a PortSetting back into text for
 * messages. ParsePortSetting splits the text at its first colon, lets the kind word decide how the
 * argument is read, and sends I/O bases through ReadBase. Text gives the short canonical form,
 * from which PortSettingHead and ExplainStartError build their headings, while DescribePortSetting
 * words the port for people. The platform compiled for decides which kinds are accepted.
 */
#include "vela/startup/PortSetting.h"

#include <cctype>
#include <cstdio>

#include "vela/support/Numbers.h"
#include "vela/support/Text.h"

namespace vela {

namespace {

std::string Lower(std::string text) {
  // tolower is undefined for negative values other than EOF, which a plain char above 0x7F can be,
  // hence the cast to unsigned char first.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Hex(std::uint16_t value) {
  // The longest result, "0xFFFF", needs seven bytes with its terminator.
  char text[8];
  std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(value));
  return text;
}

// An I/O base written "0x" and up to four hexadecimal digits, any case.
bool ReadBase(const std::string& kind, const std::string& text, std::uint16_t& base, std::string& error) {
  const std::string head = "VELA_PORT=" + kind + ": ";
  const std::string example = "for example " + kind + ":0x3000";
  // The prefix is required here, so "378" is refused rather than read as hexadecimal, and a bare
  // "0x" fails on its length.
  if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) {
    error = head + "the I/O base " + Quoted(text) + " is not a hexadecimal number; write it 0xBASE, " + example;
    return false;
  }
  std::uint64_t value = 0;
  std::string why;
  if (!ParseHex(text, 0xFFFF, value, why)) {
    // The start of ParseHex's reason tells a number that is too large from text that is no number;
    // the wording tested here must match what ParseHex writes.
    error = head + "the I/O base " + Quoted(text) +
            (why.rfind("out of range", 0) == 0 ? " is beyond the I/O space (0x0-0xFFFF)"
                                               : " is not a hexadecimal number; write it 0xBASE, " + example);
    return false;
  }
  // The three registers must fit below 0x10000; ports below 0x100 are the
  // motherboard's own (DMA, interrupt and timer chips), where a write can
  // hang the machine; a parallel port's registers start on a multiple of 4
  // (0x3BC is the least aligned of the standard ones).
  if (value < 0x100 || value > 0xFFFC) {
    error = head + "the I/O base " + Hex(static_cast<std::uint16_t>(value)) +
            " is outside 0x100-0xFFFC, where a parallel port's three registers can lie";
    return false;
  }
  // For example 0x37A, which is 890, leaves 2 and is refused, while 0x378, which is 888, passes.
  if (value % 4 != 0) {
    error = head + "the I/O base " + Hex(static_cast<std::uint16_t>(value)) +
            " is not a multiple of 4, as a parallel port's base is; check the card's address (lspci -v, or "
            "the Device Manager's resources)";
    return false;
  }
  // Written only after every check has passed, so a refused base leaves the caller's value alone.
  base = static_cast<std::uint16_t>(value);
  return true;
}

// The first and last of the three registers: 0x378 gives "0x378-0x37A". A base accepted by
// ReadBase is at most 0xFFFC, so adding 2 cannot wrap.
std::string Range(std::uint16_t base) { return Hex(base) + "-" + Hex(static_cast<std::uint16_t>(base + 2)); }

}  // namespace

PortSetting DefaultPortSetting() {
  PortSetting setting;
#ifdef _WIN32
  setting.kind = PortSetting::Kind::DlPortIo;
  setting.device = defaultDlPortIoLibrary;
#else
  setting.kind = PortSetting::Kind::Ppdev;
  setting.device = defaultPpdevDevice;
#endif
  // Set only here, so "ppdev" written out by the user does not count as the default, even though
  // it names the same device.
  setting.isDefault = true;
  return setting;
}

std::string PortSettingChoices() {
#ifdef _WIN32
  return "sim, sim:ftdi, dlportio[:PATH][@0xBASE] or ftdi[:DESCRIPTION]";
#else
  return "sim, sim:ftdi, ppdev[:DEVICE], direct[:0xBASE] or ftdi[:DESCRIPTION]";
#endif
}

bool ParsePortSetting(const char* value, PortSetting& setting, std::string& error) {
  if (value == nullptr || *value == '\0') {
    // An empty value is what `VELA_PORT= program` gives: the default, as unset.
    setting = DefaultPortSetting();
    return true;
  }
  const std::string text = value;
  // Only the first colon splits, so "ftdi:i:0x0403:0x6014" gives the kind "ftdi" and the argument
  // "i:0x0403:0x6014". Without a colon, substr takes the whole text as the kind.
  const std::size_t colon = text.find(':');
  const std::string kind = Lower(text.substr(0, colon));
  const bool hasArgument = colon != std::string::npos;
  const std::string argument = hasArgument ? text.substr(colon + 1) : std::string();
  // Filled in apart from `setting`, which therefore stays unchanged when a later check fails.
  PortSetting result;
  if (kind == "sim") {
    if (!hasArgument) {
      result.kind = PortSetting::Kind::Sim;
    } else if (Lower(argument) == "ftdi") {
      result.kind = PortSetting::Kind::SimFtdi;
    } else {
      error = "VELA_PORT: unknown value " + Quoted(text) + "; use " + PortSettingChoices();
      return false;
    }
  } else if (kind == "ftdi") {
    result.kind = PortSetting::Kind::Ftdi;
    if (hasArgument && argument.empty()) {
      error = "VELA_PORT=ftdi: names no adapter; use ftdi for the first one, or ftdi:DESCRIPTION, for example "
              "ftdi:i:0x0403:0x6014 or ftdi:s:0x0403:0x6014:SERIAL";
      return false;
    }
    // Plain "ftdi" leaves this empty, which stands for the first adapter found.
    result.device = argument;
#ifdef _WIN32
  } else if (kind == "dlportio") {
    result.kind = PortSetting::Kind::DlPortIo;
    std::string library = argument;
    const std::size_t at = argument.rfind('@');
    if (at != std::string::npos) {
      library = argument.substr(0, at);
      if (!ReadBase("dlportio", argument.substr(at + 1), result.base, error)) return false;
    } else if (argument.size() > 2 && argument[0] == '0' && (argument[1] == 'x' || argument[1] == 'X')) {
      // dlportio:0x3000 is a base for the default DLL, not a DLL of that name.
      library.clear();
      if (!ReadBase("dlportio", argument, result.base, error)) return false;
    } else if (hasArgument && argument.empty()) {
      error = "VELA_PORT=dlportio: names no DLL; use dlportio:PATH, for example dlportio:C:\\dlportio\\dlportio.dll";
      return false;
    }
    // The library is empty for plain "dlportio", for a base alone and for "dlportio:@0x3000"; all
    // three take the default DLL.
    result.device = library.empty() ? std::string(defaultDlPortIoLibrary) : library;
#else
  } else if (kind == "ppdev") {
    result.kind = PortSetting::Kind::Ppdev;
    if (hasArgument && argument.empty()) {
      error = "VELA_PORT=ppdev: names no device; use ppdev:DEVICE, for example ppdev:/dev/parport1";
      return false;
    }
    result.device = hasArgument ? argument : std::string(defaultPpdevDevice);
  } else if (kind == "direct") {
    result.kind = PortSetting::Kind::Direct;
    // Plain "direct" skips ReadBase and keeps the base that PortSetting starts with.
    if (hasArgument && !ReadBase("direct", argument, result.base, error)) return false;
#endif
  } else {
    error = "VELA_PORT: unknown value " + Quoted(text) + "; use " + PortSettingChoices();
    return false;
  }
  setting = result;
  return true;
}

// Leaves out whatever equals the default, so "ppdev:/dev/parport0" comes back as "ppdev".
std::string PortSetting::Text() const {
  switch (kind) {
    case Kind::Sim:
      return "sim";
    case Kind::SimFtdi:
      return "sim:ftdi";
    case Kind::Ppdev:
      return device == defaultPpdevDevice ? "ppdev" : "ppdev:" + device;
    case Kind::Direct:
      return base == standardPortBase ? "direct" : "direct:" + Hex(base);
    case Kind::DlPortIo: {
      std::string text = "dlportio";
      if (device != defaultDlPortIoLibrary) text += ":" + device;
      // After a named DLL the base needs '@'; alone it follows the colon, as in "dlportio:0x3000",
      // which ParsePortSetting reads back as a base.
      if (base != standardPortBase) text += (device != defaultDlPortIoLibrary ? "@" : ":") + Hex(base);
      return text;
    }
    case Kind::Ftdi:
      return device.empty() ? "ftdi" : "ftdi:" + device;
  }
  // Reached only if `kind` holds none of the enumerators, since each of them returns above.
  return "sim";
}

std::string PortSettingHead(const PortSetting& setting) {
  // Keeps the kind word only: "ppdev:/dev/parport1" gives "ppdev".
  const std::string kind = setting.Text().substr(0, setting.Text().find(':'));
  if (setting.isDefault) return "VELA_PORT is unset, so the default " + kind;
  return "VELA_PORT=" + kind;
}

void ExplainStartError(const PortSetting& setting, std::string& error) {
  if (!setting.isDefault) return;
  const std::string kind = setting.Text();
  const std::string head = "VELA_PORT=" + kind + ": ";
  // The backend's own heading is cut off so that the new one does not repeat it; an error without
  // that heading is kept whole. With the ppdev default, "VELA_PORT=ppdev: X" becomes "VELA_PORT is
  // unset, so the default ppdev (ppdev on /dev/parport0) was tried: X", followed by the choices.
  const std::string rest = error.compare(0, head.size(), head) == 0 ? error.substr(head.size()) : error;
  error = PortSettingHead(setting) + " (" + DescribePortSetting(setting) + ") was tried: " + rest +
          "; to choose another port, set VELA_PORT to one of " + PortSettingChoices();
}

std::string DescribePortSetting(const PortSetting& setting) {
  switch (setting.kind) {
    case PortSetting::Kind::Sim:
      return "the simulated board";
    case PortSetting::Kind::SimFtdi:
      return "the simulated board behind a simulated FTDI adapter";
    case PortSetting::Kind::Ppdev:
      return "ppdev on " + Escaped(setting.device);
    case PortSetting::Kind::Direct:
      return "direct port I/O at " + Range(setting.base);
    case PortSetting::Kind::DlPortIo:
      return "the port-driver DLL " + Escaped(setting.device) + " at " + Range(setting.base);
    case PortSetting::Kind::Ftdi:
      // An empty description has no name to show, so the text states the rule by which the adapter
      // is picked.
      return setting.device.empty() ? "the first FTDI adapter found" : "the FTDI adapter " + Escaped(setting.device);
  }
  return "";
}

}  // namespace vela
