// The main flow of korvelta, apart from the program's entry so that tests can
// run it in-process on a platform of their own.
#pragma once

#include <string_view>

inline constexpr std::string_view BulletinModuleName = "KORVELTA";

// Reads the command tail, writes the bulletin from the reversed log and ends
// the run.
void WriteLastCallers();
