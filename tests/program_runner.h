// Runs the built programs as a user would: in a fresh directory under /tmp,
// standard input from /dev/null, standard output captured.
#pragma once

#include <string>
#include <vector>

struct ProgramResult {
  std::string output;  // everything written to standard output
  int status = -1;     // exit status, or -1 when the program did not exit normally
};

// A fresh, empty directory under /tmp that is removed with everything in it
// when the object goes.
class ScratchDirectory {
 public:
  ScratchDirectory();
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::string& path() const { return path_; }
  std::string PathOf(const std::string& name) const { return path_ + "/" + name; }
  void Write(const std::string& name, const std::string& bytes) const;
  std::string Read(const std::string& name) const;  // fails the test when the file is missing
  bool Exists(const std::string& name) const;
  std::vector<std::string> Names() const;  // the entries, sorted

 private:
  std::string path_;
};

// The path of a built program: "korvelrv" or "korvelta".
std::string ProgramPath(const std::string& program);

// Runs a program with its working directory in `directory`; stdin_file, when
// given, is opened as standard input instead of /dev/null.
ProgramResult RunProgramIn(const std::string& directory, const std::string& program,
                           const std::vector<std::string>& arguments, const std::string& stdinFile = "/dev/null");
