#include "shared/devices.h"

#include <algorithm>
#include <string>

#include "platform/platform.h"
#include "shared/channels.h"
#include "shared/command_tail.h"
#include "shared/fatal_error.h"

namespace {

constexpr std::string_view CROnly = "\r";
constexpr std::string_view CRLF = "\r\n";
constexpr std::string_view Terminal = "/dev/tty";
constexpr std::string_view PrinterOption = "BIN";
constexpr std::size_t WordLength = 4;
constexpr std::int8_t ScreenKind = -2;

constexpr DeviceWord DeviceWords[] = {
    {"KYBD", -1, true, false, "", Terminal, false},
    {"SCRN", ScreenKind, false, true, CROnly, Terminal, false},
    {"CONS", -3, false, true, CRLF, "", false},
    {"COM1", -4, true, true, CROnly, "/dev/ttyS0", false},
    {"COM2", -5, true, true, CROnly, "/dev/ttyS1", false},
    {"LPT1", -6, false, true, CRLF, "/dev/lp0", true},
    {"LPT2", -7, false, true, CRLF, "/dev/lp1", true},
    {"LPT3", -8, false, true, CRLF, "/dev/lp2", true},
    {"PIPE", -9, false, false, "", "", false},
};

std::string Capitals(std::string_view text) {
  std::string capitals(text);
  std::transform(capitals.begin(), capitals.end(), capitals.begin(), Capital);
  return capitals;
}

bool DirectionAllows(const DeviceWord& device, std::int16_t mode) {
  if (mode == SequentialInput) return device.input;
  if (mode == SequentialOutput) return device.output;
  return false;  // no device is read or written by position
}

}  // namespace

std::int16_t MachineConditionError(Refusal refusal) {
  switch (refusal) {
    case Refusal::WriteProtected: return PermissionDenied;
    case Refusal::OutOfRoom: return DiskFull;
    case Refusal::DeviceFailed: return DeviceIOError;
    case Refusal::NoSuchDevice: return DeviceUnavailable;
    case Refusal::NoMedium: return DiskNotReady;
    case Refusal::WrongMedium: return DiskMediaError;
    case Refusal::NotAnswering: return DeviceTimeout;
    default: return 0;
  }
}

bool IsPrinter(std::int8_t kind) {
  return std::any_of(std::begin(DeviceWords), std::end(DeviceWords),
                     [kind](const DeviceWord& device) { return device.printer && device.kind == kind; });
}

const DeviceWord* FindDeviceWord(std::string_view name) {
  if (name.size() <= WordLength || name[WordLength] != ':') return nullptr;
  const std::string word = Capitals(name.substr(0, WordLength));
  const auto found = std::find_if(std::begin(DeviceWords), std::end(DeviceWords),
                                  [&word](const DeviceWord& device) { return device.word == word; });
  return found == std::end(DeviceWords) ? nullptr : found;
}

void OpenDevice(FileChannel& channel, const DeviceWord& device, std::string_view name) {
  if (!device.input && !device.output) RaiseAbout(DeviceUnavailable, {}, "no such device on this system");
  if (!DirectionAllows(device, channel.mode)) {
    RaiseAbout(BadFileMode, {}, channel.mode == SequentialOutput ? "an input device" : "an output device");
  }
  const std::string options = Capitals(name.substr(WordLength + 1));
  if (device.printer && !options.empty() && options != PrinterOption) {
    RaiseAbout(BadFileName, {}, "the one printer option is BIN");
  }

  const FileAccess access = channel.mode == SequentialInput ? FileAccess::Read : FileAccess::Write;
  const Handle handle = device.path.empty() ? System().DuplicateStandardOutput()
                                            : System().OpenDevice(std::string(device.path), access);
  if (handle < 0) RaiseAbout(DeviceUnavailable, {}, "the device cannot be opened");
  channel.kind = device.kind;
  channel.handle = handle;
  channel.characterDevice = true;
  channel.flushEachStatement = true;
  channel.capacity = 1;
  channel.lineEnd = device.lineEnd;
  // The DOS screen moved to the next row at a CR; a Linux terminal only goes
  // back to the start of the row, so the screen's lines end with CR LF there.
  if (device.kind == ScreenKind && System().Describe(handle).terminal) channel.lineEnd = CRLF;
}
