// The spool: an input that cannot be read by position is copied into a file
// that can, which is then read in its place.
//
//   input                                              read by position from
//   a regular file                                     itself
//   a pipe, "-", a FIFO, a character device            a spool file
//   a file of the system that gives its length as 0    a spool file
//     but holds data (/proc)
//
// The spool file has no name (an unnamed file in $TMPDIR, else /tmp, or a name
// removed as soon as it is made), so it is gone at every exit; the copy goes
// through the channel's buffer, so memory stays that of one buffer.
//
//   failure                          error                          subject
//   the spool file cannot be made    as creating an output          the temporary directory
//   reading the input                its machine condition, else    the input as typed
//                                    "Bad file mode"
//   writing the spool file           its transfer error; a short    the temporary directory
//                                    write "Disk full"
#pragma once

#include "platform/platform.h"
#include "shared/channel_table.h"
#include "shared/owned_handle.h"

// Whether an input opened for ByteAccess is to be spooled.
bool NeedsSpool(Handle handle, const HandleInfo& info);

// Copies the source into a new spool file through the channel's buffer and
// gives the spool file, to be read in the source's place. The source is
// closed.
OwnedHandle SpoolCopy(FileChannel& channel, OwnedHandle source);
