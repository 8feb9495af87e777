// README's commands from a fresh clone of the repository, as a user gets the
// project: only what is committed. The main-job command builds the tools and
// shows the reversed sample log and the bulletin through korvelview; on a
// machine without the tools either command, and either benchmark script, run
// by someone other than root, prints the apt-get line to run and stops before
// it builds anything. (The test command itself is not run here: it runs these
// tests.)
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/main_job.h"
#include "tests/program_runner.h"
#include "tests/viewer_runner.h"

namespace {

namespace fs = std::filesystem;

// A clone of the source tree's repository in a scratch directory that every
// user may enter, so that a run as nobody can read it.
class FreshClone : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(chmod(scratch_.path().c_str(), 0755), 0);
    const ViewerResult cloned =
        RunInScratch(scratch_, {"/usr/bin/env", "git", "clone", "--quiet", SourceDirectory, clone_});
    ASSERT_EQ(cloned.status, 0) << cloned.errors;
  }

  // What git sees in the clone beyond the committed files, ignored ones too.
  std::string StrayFiles() {
    const ViewerResult status =
        RunInScratch(scratch_, {"/usr/bin/env", "git", "-C", clone_, "status", "--porcelain", "--ignored"});
    EXPECT_EQ(status.status, 0) << status.errors;
    return status.output;
  }

  ScratchDirectory scratch_;
  const std::string clone_ = scratch_.PathOf("clone");
};

std::set<std::string> Entries(const fs::path& directory) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) names.insert(entry.path().filename());
  return names;
}

TEST_F(FreshClone, MainJobShowsTheReversedLogAndTheBulletin) {
  const std::string temporary = scratch_.PathOf("tmp");
  fs::create_directory(temporary);
  const ViewerResult job =
      RunInScratch(scratch_, {"/usr/bin/env", "-C", clone_, "TMPDIR=" + temporary, "./run-example"}, "/dev/null",
                   StandardOutput::Captured, BuildTimeLimit);
  ASSERT_EQ(job.status, 0) << job.output << job.errors;

  // Its outputs are in one fresh directory under TMPDIR, which it names.
  const std::set<std::string> made = Entries(temporary);
  ASSERT_EQ(made.size(), 1u);
  const fs::path out = fs::path(temporary) / *made.begin();
  EXPECT_EQ(Entries(out), (std::set<std::string>{"BULLETIN.TXT", "CALLERS.REV"}));
  EXPECT_EQ(ReadFileBytes(out / "CALLERS.REV"), ReversedSampleLog());
  EXPECT_EQ(ReadFileBytes(out / "BULLETIN.TXT"), ReadmeBulletin());
  // After the build's own messages it shows the reversed log whole, then the
  // bulletin as the built korvelview shows it, with the board's name and
  // without the colour tokens, and the command that makes the page.
  const std::string viewer = clone_ + "/build-example/korvelview";
  const ViewerResult viewed = RunInScratch(scratch_, {viewer, "--board", "NIGHT OWL BBS", out / "BULLETIN.TXT"});
  ASSERT_EQ(viewed.status, 0) << viewed.errors;
  EXPECT_NE(viewed.output.find("NIGHT OWL BBS - Last 10 Users"), std::string::npos) << viewed.output;
  EXPECT_EQ(viewed.output.find("@X0"), std::string::npos) << viewed.output;
  const std::string shown = "== The reversed caller log, newest line first: " + (out / "CALLERS.REV").string() + "\n" +
                            ReversedSampleLog() + "== The bulletin as a caller sees it: " +
                            (out / "BULLETIN.TXT").string() + "\n" + viewed.output + "== The outputs are in " +
                            out.string() + "; the bulletin as a web page:\n" + viewer +
                            " --html --board \"NIGHT OWL BBS\" " + (out / "BULLETIN.TXT").string() + " > " +
                            (out / "last.html").string() + "\n";
  EXPECT_TRUE(job.output.ends_with(shown)) << "output:\n" << job.output << "\nexpected at its end:\n" << shown;

  // The sample stays alone in examples/, and only the build directory is new.
  EXPECT_EQ(Entries(fs::path(clone_) / "examples"), std::set<std::string>{"CALLERS.LOG"});
  EXPECT_EQ(StrayFiles(), "!! build-example/\n");
}

// A run of a command of the clone as a user who is not root (nobody, when the
// tests run as root), with a PATH that has every command of the tests' PATH
// but the hidden ones.
struct MissingToolsRow {
  const char* name;
  const char* script;
  std::vector<std::string> hidden;
  std::vector<std::string> kept;  // the script's other tools, which the row needs in place
  std::string message;            // on standard error
};

void PrintTo(const MissingToolsRow& row, std::ostream* os) { *os << row.name; }

class MissingTools : public FreshClone, public ::testing::WithParamInterface<MissingToolsRow> {
 protected:
  // A directory of links to the commands of PATH, the first of each name,
  // without the hidden ones.
  std::string PathWithout(const std::vector<std::string>& hidden) {
    const fs::path links = scratch_.PathOf("bin");
    fs::create_directory(links);
    std::set<std::string> linked(hidden.begin(), hidden.end());
    const char* path = std::getenv("PATH");
    std::string_view rest = path == nullptr ? "" : path;
    while (!rest.empty()) {
      const std::size_t end = rest.find(':');
      const fs::path directory(rest.substr(0, end));
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
      std::error_code unreadable;
      for (const auto& entry : fs::directory_iterator(directory, unreadable)) {
        const std::string name = entry.path().filename();
        if (linked.insert(name).second) fs::create_symlink(entry.path(), links / name);
      }
    }
    return links;
  }
};

TEST_P(MissingTools, PrintTheInstallLineAndStop) {
  const MissingToolsRow& row = GetParam();
  for (const std::string& tool : row.kept) {
    if (!OnPath(tool)) GTEST_SKIP() << tool << " is not installed, so the script would ask for it too";
  }
  std::vector<std::string> command;
  if (geteuid() == 0) command = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
  command.insert(command.end(), {"/usr/bin/env", "-C", clone_, "-i", "PATH=" + PathWithout(row.hidden),
                                 std::string("./") + row.script});
  const ViewerResult run = RunInScratch(scratch_, command);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(run.errors, row.message);
  EXPECT_EQ(StrayFiles(), "");
}

const std::vector<MissingToolsRow> MissingToolsRows = {
    {"MainJobWithoutCmake", "run-example", {"cmake"}, {"g++", "make"},
     "run-example: cmake missing; install them as root with:\n"
     "apt-get update && apt-get install --no-install-recommends cmake\n"},
    {"MainJobWithoutAnyBuildTool", "run-example", {"g++", "cmake", "make"}, {},
     "run-example: g++ cmake make missing; install them as root with:\n"
     "apt-get update && apt-get install --no-install-recommends g++ cmake make\n"},
    // Without dpkg-query the packages that have no command count as missing too.
    {"TestsWithoutAnything", "check",
     {"cmake", "g++", "make", "git", "gzip", "groff", "dpkg-shlibdeps", "file", "lintian", "tmux", "chromium",
      "python3", "setfacl", "dpkg-query"},
     {},
     "check: cmake g++ make git gzip groff-base dpkg-dev file lintian tmux chromium python3 acl libgtest-dev "
     "fonts-dejavu-core fonts-liberation exfatprogs exfat-fuse missing; install them as root with:\n"
     "apt-get update && apt-get install --no-install-recommends cmake g++ make git gzip groff-base dpkg-dev file lintian tmux "
     "chromium python3 acl libgtest-dev fonts-dejavu-core fonts-liberation exfatprogs exfat-fuse\n"},
    {"BenchmarksWithoutTimeOrValgrind", "bench/run", {"time", "valgrind"}, {"g++", "cmake", "make"},
     "bench/run: time valgrind missing; install them as root with:\n"
     "apt-get update && apt-get install --no-install-recommends time valgrind\n"},
    {"ViewerBenchmarkWithoutTime", "bench/run-viewer", {"time"}, {"g++", "cmake", "make"},
     "bench/run-viewer: time missing; install them as root with:\n"
     "apt-get update && apt-get install --no-install-recommends time\n"},
};

INSTANTIATE_TEST_SUITE_P(Rows, MissingTools, ::testing::ValuesIn(MissingToolsRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
