// The main job as the tests of the set-up, the install and the package check
// it: programs from some place (a build, an installed prefix, an unpacked
// package) run on the sample caller log, and what README.md says they give.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "tests/program_runner.h"
#include "tests/viewer_runner.h"

// The longest a build of the tools (or lintian on their package) may take on a
// slow, busy machine, where a run of a program gets DefaultTimeLimit.
constexpr std::chrono::seconds BuildTimeLimit{300};

// The source tree: this header lives in its tests/ folder.
inline const std::filesystem::path SourceDirectory = std::filesystem::path(__FILE__).parent_path().parent_path();

// The build directory of the running tests: where its programs are.
inline std::filesystem::path TestBuildDirectory() { return std::filesystem::path(ProgramPath("korvelrv")).parent_path(); }

inline std::string SourceFile(const std::string& relative) { return ReadFileBytes(SourceDirectory / relative); }

// The bulletin that README.md shows for the sample log: the indented block
// after the line that introduces it, each line ended with CR LF as the program
// ends it. Empty when README has no such block, which fails every comparison.
inline std::string ReadmeBulletin() {
  const std::string readme = SourceFile("README.md");
  const std::string introduction = "The sample log in `examples/` gives:\n\n";
  const std::size_t start = readme.find(introduction);
  if (start == std::string::npos) return "";
  std::string bulletin;
  std::string_view rest = std::string_view(readme).substr(start + introduction.size());
  while (rest.starts_with("    ")) {
    const std::size_t end = rest.find('\n');
    bulletin += std::string(rest.substr(4, end - 4)) + "\r\n";
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  return bulletin;
}

// The sample log in the opposite order, each line ended with CR LF: what
// korvelrv gives for a log of short lines that all end in CR LF, as the sample
// does.
inline std::string ReversedSampleLog() {
  const std::string log = SourceFile("examples/CALLERS.LOG");
  std::vector<std::string_view> lines;
  for (std::string_view rest = log; !rest.empty();) {
    const std::size_t end = rest.find("\r\n");
    lines.push_back(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 2);
  }
  std::string reversed;
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) reversed += std::string(*line) + "\r\n";
  return reversed;
}

// The main job with the programs of `programs`: korvelrv run in the log's
// directory on the name CALLERS.LOG, then korvelta, both writing into the
// scratch directory. Each run has to end with status 0 and print nothing; the
// bulletin is returned.
inline std::string RunMainJob(const std::filesystem::path& programs, const std::filesystem::path& logDirectory,
                              const ScratchDirectory& scratch) {
  const std::string reversed = scratch.PathOf("CALLERS.REV");
  const std::string bulletin = scratch.PathOf("BULLETIN.TXT");
  const ViewerResult reverse = RunInScratch(scratch, {"/usr/bin/env", "-C", logDirectory, programs / "korvelrv",
                                                     "CALLERS.LOG", reversed, "200"});
  EXPECT_EQ(reverse.status, 0) << reverse.output << reverse.errors;
  EXPECT_EQ(reverse.output, "");
  EXPECT_EQ(reverse.errors, "");
  EXPECT_EQ(ReadFileBytes(reversed), ReversedSampleLog());
  const ViewerResult write = RunInScratch(scratch, {programs / "korvelta", reversed, bulletin, "10"});
  EXPECT_EQ(write.status, 0) << write.output << write.errors;
  EXPECT_EQ(write.output, "");
  EXPECT_EQ(write.errors, "");
  return ReadFileBytes(bulletin);
}

// A command of the system that the tests run through its name: true when the
// PATH of the tests has it.
inline bool OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path == nullptr ? "" : path;
  while (!rest.empty()) {
    const std::size_t end = rest.find(':');
    const std::string directory(rest.substr(0, end));
    if (!directory.empty() && access((std::filesystem::path(directory) / name).c_str(), X_OK) == 0) return true;
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  return false;
}
