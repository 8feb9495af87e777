// `cmake --install` of the test build into a fresh prefix: what lands where,
// the installed programs doing the main job on the installed sample log, the
// installed documents linking only to installed files, the example systemd
// units, and the uninstall target removing what the install wrote.
//
// Each test runs in a process of its own, and an install writes the list of
// its files and the service it makes into the build directory: the processes
// take turns on a lock, each install and what reads its list under it.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/main_job.h"
#include "tests/program_runner.h"
#include "tests/viewer_runner.h"

namespace {

namespace fs = std::filesystem;

// The lock on the test build's install, held while the object lives.
class InstallTurn {
 public:
  InstallTurn() : handle_(open((TestBuildDirectory() / "install-test.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    if (handle_ < 0 || flock(handle_, LOCK_EX) != 0) ADD_FAILURE() << "cannot lock the install of the test build";
  }
  ~InstallTurn() {
    if (handle_ >= 0) close(handle_);
  }
  InstallTurn(const InstallTurn&) = delete;
  InstallTurn& operator=(const InstallTurn&) = delete;

 private:
  int handle_;
};

// Installs the test build into the prefix; under an InstallTurn.
void InstallInto(const ScratchDirectory& prefix) {
  const ViewerResult installed =
      RunInScratch(prefix, {"/usr/bin/env", "cmake", "--install", TestBuildDirectory(), "--prefix", prefix.path()});
  ASSERT_EQ(installed.status, 0) << installed.output << installed.errors;
}

// The service as the install makes it: its programs under the prefix.
std::string ServiceFor(const std::filesystem::path& prefix) {
  return std::regex_replace(SourceFile("doc/korvel-bulletin.service.in"), std::regex("@KORVEL_BINDIR@"),
                            (prefix / "bin").string());
}

// Every file under a directory, by path relative to it.
std::vector<std::string> FilesUnder(const std::filesystem::path& root) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_directory()) files.push_back(entry.path().lexically_relative(root));
  }
  std::sort(files.begin(), files.end());
  return files;
}

class Install : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    prefix_ = std::make_unique<ScratchDirectory>();
    const InstallTurn turn;
    InstallInto(*prefix_);
  }
  static void TearDownTestSuite() { prefix_.reset(); }

  static fs::path Prefix() { return prefix_->path(); }

 private:
  static inline std::unique_ptr<ScratchDirectory> prefix_;
};

// The mode bits a person would look at: read, write, run.
std::string ModeOf(const fs::path& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return "missing";
  const char* const bits = "rwxrwxrwx";
  std::string mode;
  for (int bit = 0; bit < 9; ++bit) mode += (info.st_mode & (0400 >> bit)) ? bits[bit] : '-';
  return mode;
}

TEST_F(Install, PutsEachFileInItsPlace) {
  const struct {
    std::string installed;  // under the prefix
    std::string source;     // the file it is a copy of; a program is run instead (its RPATH may change)
    std::string mode;
  } files[] = {
      {"bin/korvelrv", "", "rwxr-xr-x"},
      {"bin/korvelta", "", "rwxr-xr-x"},
      {"bin/korvelview", "", "rwxr-xr-x"},
      {"share/man/man1/korvelrv.1", SourceDirectory / "doc/korvelrv.1", "rw-r--r--"},
      {"share/man/man1/korvelta.1", SourceDirectory / "doc/korvelta.1", "rw-r--r--"},
      {"share/man/man1/korvelview.1", SourceDirectory / "doc/korvelview.1", "rw-r--r--"},
      {"share/doc/korvel/README.md", SourceDirectory / "README.md", "rw-r--r--"},
      {"share/doc/korvel/LICENSE", SourceDirectory / "LICENSE", "rw-r--r--"},
      {"share/doc/korvel/CHANGELOG.md", SourceDirectory / "CHANGELOG.md", "rw-r--r--"},
      {"share/doc/korvel/CALLERS.LOG", SourceDirectory / "examples/CALLERS.LOG", "rw-r--r--"},
      {"share/doc/korvel/doc/korvelview.png", SourceDirectory / "doc/korvelview.png", "rw-r--r--"},
      {"share/doc/korvel/doc/korvelview-150-liberation.png", SourceDirectory / "doc/korvelview-150-liberation.png",
       "rw-r--r--"},
      {"share/doc/korvel/doc/design.md", SourceDirectory / "doc/design.md", "rw-r--r--"},
      {"share/doc/korvel/doc/differences.md", SourceDirectory / "doc/differences.md", "rw-r--r--"},
      {"share/doc/korvel/examples/korvel-bulletin.timer", SourceDirectory / "doc/korvel-bulletin.timer", "rw-r--r--"},
      {"share/doc/korvel/examples/korvel-bulletin.service", "", "rw-r--r--"},
  };
  for (const auto& file : files) {
    SCOPED_TRACE(file.installed);
    EXPECT_EQ(ModeOf(Prefix() / file.installed), file.mode);
    if (file.source.empty()) continue;
    EXPECT_TRUE(ReadFileBytes(Prefix() / file.installed) == ReadFileBytes(file.source)) << "differs from " << file.source;
  }
  EXPECT_EQ(ReadFileBytes(Prefix() / "share/doc/korvel/examples/korvel-bulletin.service"), ServiceFor(Prefix()));
  std::vector<std::string> listed;
  for (const auto& file : files) listed.push_back(file.installed);
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(FilesUnder(Prefix()), listed) << "the install wrote other files than these";
}

// Every link of the installed documents that leads to a file of the same tree
// (not a web address, not a place in the same page) leads to an installed file.
TEST_F(Install, DocumentsLinkOnlyToInstalledFiles) {
  static const std::regex link(R"(\]\(([^)#\s]*)(#[^)\s]*)?\))");
  const std::filesystem::path documents = Prefix() / "share/doc/korvel";
  int links = 0;
  for (const std::string& name : FilesUnder(documents)) {
    if (!name.ends_with(".md")) continue;
    const std::string text = ReadFileBytes(documents / name);
    for (auto found = std::sregex_iterator(text.begin(), text.end(), link); found != std::sregex_iterator(); ++found) {
      const std::string target = (*found)[1];
      if (target.empty() || target.find("://") != std::string::npos) continue;
      ++links;
      EXPECT_TRUE(std::filesystem::exists((documents / name).parent_path() / target)) << name << " links to " << target;
    }
  }
  EXPECT_GE(links, 5) << "the README's pictures and its links to doc/, the differences' link back";
}

// The example units as installed pass systemd's own check, which also finds
// the programs the service runs and their man pages; so does the service with
// the web page's line taken in.
TEST_F(Install, ExampleUnitsPassSystemdsCheck) {
  if (!OnPath("systemd-analyze")) GTEST_SKIP() << "systemd-analyze is not installed (apt-get install systemd)";
  const ScratchDirectory scratch;
  const std::filesystem::path examples = Prefix() / "share/doc/korvel/examples";
  const std::string withPage = std::regex_replace(ReadFileBytes(examples / "korvel-bulletin.service"),
                                                  std::regex("\n#ExecStart="), "\nExecStart=");
  ASSERT_NE(withPage, ReadFileBytes(examples / "korvel-bulletin.service")) << "no line for the page";
  scratch.Write("korvel-bulletin.service", withPage);
  // man finds the installed pages; without man the pages go unchecked.
  const std::string manCheck = OnPath("man") ? "--man=yes" : "--man=no";
  for (const std::filesystem::path& service : {examples / "korvel-bulletin.service",
                                               std::filesystem::path(scratch.PathOf("korvel-bulletin.service"))}) {
    SCOPED_TRACE(service);
    const ViewerResult verdict =
        RunInScratch(scratch, {"/usr/bin/env", "MANPATH=" + (Prefix() / "share/man").string(), "systemd-analyze",
                               "verify", manCheck, service, examples / "korvel-bulletin.timer"});
    EXPECT_EQ(verdict.status, 0) << verdict.output << verdict.errors;
    EXPECT_EQ(verdict.output + verdict.errors, "");
  }
}

// The uninstall target of the build removes every file its install wrote and
// the project's documents directory, and leaves the directories it shares
// with other programs.
TEST(Uninstall, RemovesWhatTheInstallWrote) {
  const ScratchDirectory prefix;
  const InstallTurn turn;
  InstallInto(prefix);
  ASSERT_FALSE(FilesUnder(prefix.path()).empty());
  const ViewerResult removed = RunInScratch(
      prefix, {"/usr/bin/env", "cmake", "--build", TestBuildDirectory(), "--target", "uninstall"}, "/dev/null",
      StandardOutput::Captured, BuildTimeLimit);
  EXPECT_EQ(removed.status, 0) << removed.output << removed.errors;
  EXPECT_EQ(FilesUnder(prefix.path()), std::vector<std::string>{});
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(prefix.path()) / "share/doc/korvel"));
  EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(prefix.path()) / "bin"));
  EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(prefix.path()) / "share/man/man1"));
}

TEST_F(Install, InstalledProgramsWriteTheBulletinReadmeShows) {
  const ScratchDirectory scratch;
  const std::string bulletin = RunMainJob(Prefix() / "bin", Prefix() / "share/doc/korvel", scratch);
  EXPECT_EQ(bulletin, ReadmeBulletin());
}

TEST_F(Install, InstalledProgramsTellTheProjectsVersion) {
  const ScratchDirectory scratch;
  for (const std::string program : {"korvelrv", "korvelta"}) {
    SCOPED_TRACE(program);
    const ViewerResult version = RunInScratch(scratch, {Prefix() / "bin" / program, "--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.output, program + " " + KORVEL_VERSION + "\n");
    EXPECT_EQ(version.errors, "");
  }
}

}  // namespace
