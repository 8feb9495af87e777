// Closing channels.
//
//   channel                      the run succeeded                 the run failed (after a fatal report)
//   output into a replacement    buffer written, the replacement   thrown away: the old file stays
//                                put in the target's place
//   output written in place      buffer written, closed            buffer written, closed: it keeps
//                                                                  what was printed
//   input                        closed                            closed
//
// A refused write, write-out, rename or close removes the channel first and
// then raises its error, so that a closing of every channel always comes to
// an end. The main flows close their inputs before their outputs, and so does
// the closing of every channel: a failure closing an input is reported while
// the old outputs still stand, never after a new one took their place.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "shared/errors.h"

// Closes each listed channel that is open, writing out its buffer; an empty
// list closes every channel.
void CloseChannels(std::initializer_list<std::int16_t> numbers, CallSite where = CallSite::current());

enum class RunOutcome { Succeeded, Failed };
// Closes every channel: the inputs, then the outputs, each the highest number first.
void CloseAllChannels(RunOutcome outcome = RunOutcome::Succeeded);
