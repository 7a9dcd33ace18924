/*
 * Reads a whole image file into memory, decodes it in the format asked for, and builds a file's
 * bytes from an image in the other direction. Reading checks --at first, then loads the bytes,
 * guesses the format from their beginning and decodes them. The guess never changes how a file is
 * read: it serves to refuse a text file given as bin, and to add a hint after a failure.
 */
#include "tool/vela/ImageFiles.h"

#include <sstream>

#include "vela/data/ImageFormat.h"
#include "vela/data/IntelHexFile.h"
#include "vela/data/SRecordFile.h"
#include "vela/support/Text.h"
#include "tool/vela/Streams.h"

namespace vela::cli {

const char* const imageFormatHelp =
    "ihex: Intel hex (types 00-05, as objcopy and srec_cat write it); srec: Motorola S-records (S1/S2/S3 data, "
    "S5/S6 counts, S7/S8/S9 ends, checksums checked); bin: raw bytes (placed from --at on, or, for ram save, "
    "the range --from to --to); vela: the board's own records, read with the library's reader (load and verify "
    "only)";
const char* const imageAtHelp = "with --format bin: the RAM address of the file's first byte, hexadecimal (default 0)";

namespace {

// Nothing a RAM command reads is anywhere near this long: a 128 KB image is
// about 360 KB as Intel hex.
constexpr std::uint64_t maxImageFileBytes = 64u << 20;
// Only this much of the file's beginning goes into the guess.
constexpr std::size_t headBytes = 512;

// The words are both shown to the user and compared with the --format value, so they must match
// imageFormatNames. Null means there is no format to suggest.
const char* FormatOption(ImageFormat format) {
  switch (format) {
    case ImageFormat::IntelHex: return "ihex";
    case ImageFormat::SRecord: return "srec";
    case ImageFormat::Binary: return "bin";
    case ImageFormat::Unknown: break;
  }
  return nullptr;
}

const char* FormatName(ImageFormat format) {
  switch (format) {
    case ImageFormat::IntelHex: return "an Intel hex file";
    case ImageFormat::SRecord: return "an S-record file";
    case ImageFormat::Binary: return "a binary file";
    case ImageFormat::Unknown: break;
  }
  return "";
}

// Whatever is neither srec nor vela is read as Intel hex, so bin must be handled before this call.
bool ReadText(const std::string& format, const std::string& bytes, std::uint64_t limit, HexImage& image,
              HexFileError& error) {
  std::istringstream is(bytes);
  if (format == "srec") return ReadSRecord(is, image, error, limit);
  if (format == "vela") return ReadBoardHex(is, image, error, limit);
  return ReadIntelHex(is, image, error, limit);
}

// True when the whole of `bytes` reads in a text format: a raw binary file
// never does by chance.
bool ReadsAsText(const std::string& bytes, ImageFormat guess) {
  // Also keeps a null FormatOption from being turned into a std::string below.
  if (guess != ImageFormat::IntelHex && guess != ImageFormat::SRecord) return false;
  HexImage image;
  HexFileError error;
  // Uses the full address space instead of the caller's limit, so a text file with addresses too
  // high for the RAM is still recognised. The decoded image is thrown away.
  return ReadText(FormatOption(guess), bytes, addressSpace, image, error);
}

}  // namespace

bool ReadImageFile(Session& session, const std::string& path, const std::string& format, const std::string& at,
                   std::uint64_t limit, HexImage& image) {
  const std::string name = InputName(path);
  std::uint64_t start = 0;
  if (!at.empty()) {
    if (format != "bin") {
      session.UsageError("--at", "places a --format bin file only");
      return false;
    }
    // The highest start is the last address: a limit of 0x20000 allows up to 0x1FFFF. The limit
    // must not be 0, or the subtraction would wrap round.
    if (!session.Hex("--at", at, limit - 1, start)) return false;
  }
  std::string bytes;
  if (!ReadWholeInput(session, path, maxImageFileBytes, bytes)) return false;
  const ImageFormat guess = GuessImageFormat(bytes.substr(0, headBytes));
  HexFileError error;
  bool ok = false;
  if (format == "bin") {
    // Raw bytes have no syntax to fail on, so hex text given as bin would otherwise be loaded
    // character by character.
    if (ReadsAsText(bytes, guess)) {
      session.Error(name + ": this looks like " + FormatName(guess) + ": use --format " + FormatOption(guess));
      return false;
    }
    ok = ReadBinary(bytes, start, image, error, limit);
  } else {
    ok = ReadText(format, bytes, limit, image, error);
  }
  if (ok) return true;
  std::string where = name;
  if (error.line != 0) where += ":" + std::to_string(error.line);
  std::string text = where + ": " + error.text;
  // Recognised by its wording, so the explanation is lost if that phrase changes.
  if (error.text.find("beyond the last address") != std::string::npos) {
    text += " (the RAM has 17 address lines); nothing written to the board";
  }
  session.Error(text);
  const char* option = FormatOption(guess);
  // No hint when it would name the format already in use. vela with an Intel hex guess counts as
  // the same, while vela with an S-record guess gets the hint.
  const bool sameFamily = option != nullptr && (format == option || (format == "vela" && guess == ImageFormat::IntelHex));
  if (option != nullptr && !sameFamily) {
    session.Error(name + ": this looks like " + FormatName(guess) + ": use --format " + option);
  }
  return false;
}

// The range goes to the binary writer alone; the text writers take the image as a whole. Any
// format but bin and srec comes out as Intel hex.
std::string ImageFileBytes(const std::string& format, const HexImage& image, std::uint32_t from, std::uint64_t to) {
  if (format == "bin") return BinaryBytes(image, from, to);
  std::ostringstream text;
  if (format == "srec") {
    WriteSRecord(text, image);
  } else {
    WriteIntelHex(text, image);
  }
  return text.str();
}

}  // namespace vela::cli
