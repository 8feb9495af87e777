// korvelrv: writes the lines of a text file to a new file in the opposite
// order, the last line first, optionally only the last N lines.
#include "platform/platform.h"
#include "reverser/reverse_file.h"
#include "shared/run.h"

int main(int argc, char** argv) {
  KeepArguments(argc, argv);
  RunProgram(ReverserModuleName, ReverseFile);
}
