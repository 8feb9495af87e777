/*
 * Runs the built korvelrv once on a small CR LF file.
 */
#include <gtest/gtest.h>

#include "tests/program_runner.h"

TEST(Smoke, ReversesThreeLines) {
  ScratchDirectory dir;
  dir.Write("in.txt", "one\r\ntwo\r\nthree\r\n");
  const ProgramResult result = RunProgramIn(dir.path(), "korvelrv", {"in.txt", "out.txt"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, "");
  // The output was typed as out.txt but is looked up in capitals.
  EXPECT_EQ(dir.Read("OUT.TXT"), "three\r\ntwo\r\none\r\n");
}
