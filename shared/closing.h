// Closing channels.
//
//   channel                      the run succeeded                 the run failed (after a fatal report)
//   output into a replacement    buffer written, the replacement   thrown away: the old file stays
//                                written out, and put in the
//                                target's place once no input is
//                                open
//   output written in place      buffer written, closed            buffer written, closed: it keeps
//                                                                  what was printed
//   input                        closed                            closed
//
// A refused write, write-out, rename or close removes the channel first and
// then raises its error, so that a closing of every channel always comes to
// an end. An output closed while an input is still open waits, written out,
// until the last input is closed: a failure closing an input is then reported
// with the old output still in place, never after the new one took its place.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "shared/errors.h"

// Closes each listed channel that is open, writing out its buffer; an empty
// list closes every channel.
void CloseChannels(std::initializer_list<std::int16_t> numbers, CallSite where = CallSite::current());

enum class RunOutcome { Succeeded, Failed };
// Closes every channel, the highest number first.
void CloseAllChannels(RunOutcome outcome = RunOutcome::Succeeded);
