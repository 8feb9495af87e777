// Reading by position, for a channel open for ByteAccess. Positions count from
// 1. The bytes come from a fixed window of the file, read again only when
// the bytes asked for lie outside it:
//
//   bytes asked for              the window read
//   before the window, or        the block that ends with them, reaching back as far as the
//     nothing read yet             window holds: a backward scan finds its next bytes there
//   after the window             the block that starts with them
//
//   operation      past the end of the file    at position 0 or below
//   ReadByteAt     0                           "Bad record number"
//   ReadBytesAt    "Bad record number"         "Bad record number"
//
// A channel of another mode is "Bad file mode"; an input that cannot be read
// by position was spooled when it was opened (spool.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shared/errors.h"

// The length of the file open on a channel.
std::int64_t FileLength(std::int16_t number, CallSite where = CallSite::current());
// The byte at a position.
char ReadByteAt(std::int16_t number, std::int64_t position, CallSite where = CallSite::current());
// The bytes at positions first to first + count - 1, all within the file; count
// is at most ByteWindowSize. Valid until the next read of the channel.
std::string_view ReadBytesAt(std::int16_t number, std::int64_t first, std::size_t count,
                             CallSite where = CallSite::current());
