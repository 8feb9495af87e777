// The board's name as given on the command line, made fit to show: both
// outputs, the terminal's and the page's, show it the same way.
#pragma once

#include <string>
#include <string_view>

// `name` in well-formed UTF-8 without control characters: each byte below 32,
// byte 127 and each C1 control (U+0080 to U+009F, which some terminals obey
// as well) is dropped, and each maximal part of a malformed UTF-8 sequence
// becomes one U+FFFD, as browsers decode it.
std::string CleanBoardName(std::string_view name);
