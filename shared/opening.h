// Opening a name on a numbered channel.
//
//   name                    opened as
//   "-"                     standard input for an input, standard output for an output
//   a device word ("LPT1:") the device (devices.h)
//   anything else           a disk name (disk_names.h)
//
//   mode              existing file                   missing file
//   SequentialInput   read from its first byte        "File not found"
//   SequentialOutput  replaced whole at closing, or   created: replaced whole at closing
//                     written in place (replacement.h)
//   ByteAccess        read at given positions; an     "File not found"
//                     input that cannot be read so is
//                     spooled first (spool.h)
//
// Before a byte is written, an output is refused:
//   - when it is the file of another open channel, whatever name, link or hard
//     link reaches it: "File already open";
//   - when it, or a link on the way to it, lies in a world-writable sticky
//     directory (/tmp) and belongs neither to the user nor to the directory's
//     owner: "Permission denied" (anyone may have planted it there);
//   - when it is a directory: "Path/File access error".
// Symbolic links to an output are followed by the library, to a file not made
// yet too, and the file at their end is the output; a link the system keeps
// for an open file (/dev/stdout) is left to the system.
//
// Runs take turns where one could see another's work half done:
//   file                                   lock
//   an output replaced whole               none: each run writes its own replacement
//   an output written in place (a file)    exclusive, waiting at most LockWait
//   an input (a file)                      shared
//   standard input and output              none: they are the caller's
// The lock comes after the identity check, so an output never waits for the
// run's own input.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "shared/channel_table.h"
#include "shared/errors.h"

// Longest a run waits for another run to let go of a file it reads or writes.
constexpr std::chrono::milliseconds LockWait = std::chrono::seconds(30);

// Opens a name on a channel in a mode; record length DefaultRecordLength gives
// the default buffer.
void OpenChannel(std::string_view name, std::int16_t number, std::int16_t recordLength, OpenMode mode,
                 CallSite where = CallSite::current());
