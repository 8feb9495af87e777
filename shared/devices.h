// Devices: the device words a name may begin with, and the devices of the
// system that a plain name may reach.
//
//   word   kind  direction  line end  on Linux
//   KYBD    -1   input      -         the terminal (/dev/tty)
//   SCRN    -2   output     CR        the terminal, also when standard output is redirected
//                                     (CR LF on a terminal: a Linux terminal stays on the row at a CR)
//   CONS    -3   output     CR LF     standard output, byte by byte
//   COM1    -4   both       CR        /dev/ttyS0
//   COM2    -5   both       CR        /dev/ttyS1
//   LPT1    -6   output     CR LF     /dev/lp0   (the one option: "BIN")
//   LPT2    -7   output     CR LF     /dev/lp1
//   LPT3    -8   output     CR LF     /dev/lp2
//   PIPE    -9   none       -         always "Device unavailable"
//
// A printer that takes fewer bytes than it is given is out of paper (the
// system's printer driver says so as "no space left").
//
// A word counts only with its colon as the fifth character ("LPT1:"); "LPT1"
// alone is a disk name. A device is written a byte at a time, so what a
// print statement prints has reached it when the statement ends.
#pragma once

#include <cstdint>
#include <string_view>

#include "shared/channel_table.h"

struct DeviceWord {
  std::string_view word;
  ChannelKind kind;
  bool input;
  bool output;
  std::string_view lineEnd;
  std::string_view path;  // empty: standard output, or no device at all
  bool printer;
};

// A printer that takes fewer bytes than it is given has run out of paper.
bool IsPrinter(ChannelKind kind);

// The device word a name begins with, or null for a disk name.
const DeviceWord* FindDeviceWord(std::string_view name);

// Opens the device of a name that FindDeviceWord recognised on a channel whose
// number and mode are set.
void OpenDevice(FileChannel& channel, const DeviceWord& device, std::string_view name);
