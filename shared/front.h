// The front both tools share: a command tail of fewer than two words ends the
// run here, before any file is opened.
//
//   the one word    written                                    to                      status
//   --version       the program and its version: "korvelrv     standard output,        0
//                   1.0.0" LF                                  as it is
//   --help, -h      the usage text, each line ended with LF    standard output,        0
//                   alone, as the system's own tools end them  as it is
//   anything else,  the usage text, a print statement a line   the Console (CR LF)     2
//     or nothing
//
// Standard output that refuses the text asked for is "Device I/O error".
#pragma once

#include <span>
#include <string_view>

#include "shared/command_tail.h"
#include "shared/errors.h"

// The status after the usage text that missing words brought up.
constexpr int UsageStatus = 2;

// Ends the run of a command tail with fewer than two words as the table says.
[[noreturn]] void EndWithUsage(const ArgumentList& arguments, std::span<const std::string_view> usageLines,
                               CallSite where = CallSite::current());
