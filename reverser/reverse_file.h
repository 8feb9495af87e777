// The main flow of korvelrv, apart from the program's entry so that tests can
// run it in-process on a platform of their own.
#pragma once

#include <string_view>

inline constexpr std::string_view ReverserModuleName = "KORVELRV";

// Reads the command tail, reverses the input into the output and ends the run.
void ReverseFile();
