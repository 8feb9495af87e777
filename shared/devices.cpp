/*
 * Recognises names that begin with a four-letter word and a colon, and opens the device they stand
 * for on a channel. One constant table drives both steps: the lookup hands out a pointer to a row,
 * and the opening reads that row for the directions allowed, the path and the line end. The checks
 * made here come before the first write to the channel, so a name they refuse leaves it as it was.
 */
#include "shared/devices.h"

#include <algorithm>
#include <string>

#include "platform/platform.h"
#include "shared/errors.h"
#include "shared/letters.h"

namespace {

constexpr std::string_view CROnly = "\r";
constexpr std::string_view CRLF = "\r\n";
constexpr std::string_view Terminal = "/dev/tty";
constexpr std::string_view PrinterOption = "BIN";
constexpr std::size_t WordLength = 4;

// CONS and PIPE both have an empty path. For CONS it selects standard output; PIPE allows neither
// direction and is refused before its path is looked at.
constexpr DeviceWord DeviceWords[] = {
    {"KYBD", ChannelKind::Keyboard, true, false, "", Terminal, false},
    {"SCRN", ChannelKind::Screen, false, true, CROnly, Terminal, false},
    {"CONS", ChannelKind::ConsoleDevice, false, true, CRLF, "", false},
    {"COM1", ChannelKind::Serial1, true, true, CROnly, "/dev/ttyS0", false},
    {"COM2", ChannelKind::Serial2, true, true, CROnly, "/dev/ttyS1", false},
    {"LPT1", ChannelKind::Printer1, false, true, CRLF, "/dev/lp0", true},
    {"LPT2", ChannelKind::Printer2, false, true, CRLF, "/dev/lp1", true},
    {"LPT3", ChannelKind::Printer3, false, true, CRLF, "/dev/lp2", true},
    {"PIPE", ChannelKind::Pipe, false, false, "", "", false},
};

bool DirectionAllows(const DeviceWord& device, OpenMode mode) {
  if (mode == SequentialInput) return device.input;
  if (mode == SequentialOutput) return device.output;
  return false;  // no device is read or written by position
}

}  // namespace

bool IsPrinter(ChannelKind kind) {
  return std::any_of(std::begin(DeviceWords), std::end(DeviceWords),
                     [kind](const DeviceWord& device) { return device.printer && device.kind == kind; });
}

// A name of four characters or fewer fails the first test, which also keeps the index of the colon
// in range. "lpt1:bin" gives the word "LPT1" and matches. The pointer leads into the constant
// table, so it stays valid for the whole run.
const DeviceWord* FindDeviceWord(std::string_view name) {
  if (name.size() <= WordLength || name[WordLength] != ':') return nullptr;
  const std::string word = Capitals(name.substr(0, WordLength));
  const auto found = std::find_if(std::begin(DeviceWords), std::end(DeviceWords),
                                  [&word](const DeviceWord& device) { return device.word == word; });
  return found == std::end(DeviceWords) ? nullptr : found;
}

void OpenDevice(FileChannel& channel, const DeviceWord& device, std::string_view name) {
  // This must precede the direction test, which would also refuse a row without directions, but as
  // a bad file mode.
  if (!device.input && !device.output) RaiseAbout(DeviceUnavailable, {}, "no such device on this system");
  if (!DirectionAllows(device, channel.mode)) {
    RaiseAbout(BadFileMode, {}, channel.mode == SequentialOutput ? "an input device" : "an output device");
  }
  // The text past the colon: "LPT1:" leaves it empty, "lpt1:bin" gives "BIN". A name without the
  // colon in its place must not get here, since substr throws when it starts past the end.
  const std::string options = Capitals(name.substr(WordLength + 1));
  if (device.printer && !options.empty() && options != PrinterOption) {
    RaiseAbout(BadFileName, {}, "the one printer option is BIN");
  }

  const FileAccess access = channel.mode == SequentialInput ? FileAccess::Read : FileAccess::Write;
  // A channel on standard output gets a duplicate, so closing that handle leaves standard output
  // itself open.
  const Handle handle = device.path.empty() ? System().DuplicateStandardOutput()
                                            : System().OpenDevice(std::string(device.path), access);
  if (handle < 0) RaiseAbout(DeviceUnavailable, {}, "the device cannot be opened");
  channel.kind = device.kind;
  channel.ownHandle = OwnedHandle(handle);
  channel.handle = handle;
  channel.characterDevice = true;
  channel.output.flushEachStatement = true;
  channel.capacity = 1;
  channel.output.lineEnd = device.lineEnd;
  // The DOS screen moved to the next row at a CR; a Linux terminal only goes
  // back to the start of the row, so the screen's lines end with CR LF there.
  if (device.kind == ChannelKind::Screen && System().Describe(handle).terminal) channel.output.lineEnd = CRLF;
}
