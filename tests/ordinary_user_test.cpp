// The test programs whose tests depend on who runs them, run by root and by
// an ordinary user (nobody) on copies of them and of the programs in a
// directory that nobody can reach, wherever the build lies: both runs pass,
// and what the ordinary user skips beyond what root skips is skipped because
// it needs root, as the skip says; root may skip some of those too where the
// machine refuses what they need. The suite runs as whoever starts it; this
// shows the other side when root runs it.
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/program_runner.h"

namespace {

// A test program runs in a few seconds but for its lock tests, which wait 30
// seconds each; in shards side by side the waits overlap.
constexpr int Shards = 4;
constexpr std::chrono::seconds TestProgramTimeLimit{240};

// The test programs with tests that need root or that run a program as
// another user, and that need nothing of the source tree.
const std::string TestPrograms[] = {"failures_test", "conditions_test", "replace_hardening_test"};

// The tests a test program's output shows as skipped, each with what the
// output shows between its start and its skip: the reason given.
std::map<std::string, std::string> SkippedIn(const std::string& output) {
  static const std::regex started(R"(^\[ RUN      \] (\S+)$)");
  static const std::regex skipped(R"(^\[  SKIPPED \] (\S+) \(\d+ ms\)$)");
  std::map<std::string, std::string> reasons;
  std::istringstream lines(output);
  std::string shown;  // since the start of the test under way
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_match(line, match, started)) {
      shown.clear();
    } else if (std::regex_match(line, match, skipped)) {
      reasons[match[1]] = shown;
    } else {
      shown += line + "\n";
    }
  }
  return reasons;
}

// How one user's run of a test program went, over all its shards.
struct UserRun {
  bool passed = true;
  std::string failures;  // the output of each shard that failed
  std::map<std::string, std::string> skipped;
};

class AnyUser : public ::testing::TestWithParam<std::string> {};

TEST_P(AnyUser, PassesWithOnlyTheTestsThatNeedRootSkipped) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may run the tests as another user";
  const std::string& tested = GetParam();
  const ProgramsForEveryone copies({tested});
  const std::vector<std::string> asNobody = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup",
                                             "--clear-groups"};
  RunSettings settings;
  settings.timeLimit = TestProgramTimeLimit;
  // Each user's run in shards side by side: most of the time goes in waits.
  std::vector<std::unique_ptr<ProgramRun>> runs;
  for (const bool byNobody : {false, true}) {
    for (int shard = 0; shard < Shards; ++shard) {
      std::vector<std::string> command = byNobody ? asNobody : std::vector<std::string>{};
      command.insert(command.end(), {"/usr/bin/env", std::string(ProgramDirectoryVariable) + "=" + copies.directory(),
                                     "GTEST_TOTAL_SHARDS=" + std::to_string(Shards),
                                     "GTEST_SHARD_INDEX=" + std::to_string(shard), copies.PathOf(tested),
                                     "--gtest_color=no"});
      runs.push_back(std::make_unique<ProgramRun>(copies.directory(), command, settings));
    }
  }
  UserRun byUser[2];  // root, nobody
  for (std::size_t run = 0; run < runs.size(); ++run) {
    const ProgramResult result = runs[run]->Finish();
    UserRun& user = byUser[run / Shards];
    user.skipped.merge(SkippedIn(result.output));
    if (result.status != 0) {
      user.passed = false;
      user.failures += result.output;
    }
  }

  ASSERT_TRUE(byUser[0].passed) << "run by root:\n" << byUser[0].failures;
  ASSERT_TRUE(byUser[1].passed) << "run by nobody:\n" << byUser[1].failures;
  for (const auto& [test, reason] : byUser[0].skipped) {
    EXPECT_TRUE(byUser[1].skipped.contains(test)) << test << " skipped by root only";
  }
  // Where the machine refuses root what those tests need too (no private
  // mount namespace in a container), both skip them; nobody still says that
  // they need root, which shows that the second run was nobody's.
  int needRoot = 0;
  for (const auto& [test, reason] : byUser[1].skipped) {
    const bool saysRoot = reason.find("root") != std::string::npos;
    if (saysRoot) ++needRoot;
    if (byUser[0].skipped.contains(test)) continue;
    EXPECT_TRUE(saysRoot) << test << " skipped by nobody only, saying:\n" << reason;
  }
  EXPECT_GT(needRoot, 0) << "no test of " << tested << " needs root";
}

INSTANTIATE_TEST_SUITE_P(TestPrograms, AnyUser, ::testing::ValuesIn(TestPrograms),
                         [](const auto& info) { return info.param; });

}  // namespace
