// korvelta: turns the reversed caller log that korvelrv writes into the
// last-callers bulletin.
#include "bulletin/last_callers.h"
#include "platform/platform.h"
#include "shared/run.h"

int main(int argc, char** argv) {
  KeepArguments(argc, argv);
  RunProgram(BulletinModuleName, WriteLastCallers);
}
