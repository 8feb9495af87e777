// korvelrv end to end: the built program on real files in a fresh directory
// with standard input from /dev/null, so that standard output is redirected
// and every console line ends with CR LF (LF alone in the texts asked for by
// name, --help and --version). Each case compares the whole directory
// afterwards (what was created, what was left alone), standard output with
// the place of a failure masked, and the exit status.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/program_runner.h"
#include "tests/reports.h"
#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;

// Runs the built reverser as a child process and checks its visible effects. Most cases are table
// rows: a parameterised test lays the row's files out in a fresh scratch directory, runs the
// program there, and compares exit status, masked standard output, standard error and a snapshot
// of the directory. Reverse takes rows about one input file and builds the expected directory from
// their fields; Names takes rows that spell out the directory before and after, for lookup, links
// and refusals. The tests at the end cover a FIFO, the place printed with a failure, and a
// generated input shared through a fixture. Text constants must stay above the tables that copy
// them, because globals of one source file are initialised in order of definition.
const std::string UsageText =
    "KORVELRV - Reverse File\r\n"
    " \r\n"
    "Usage is:\r\n"
    " \r\n"
    "korvelrv infile outfile [#recs]\r\n";

// The same text asked for with --help or -h, in the form of the system's own
// tools: LF alone ends each line.
const std::string HelpText =
    "KORVELRV - Reverse File\n"
    " \n"
    "Usage is:\n"
    " \n"
    "korvelrv infile outfile [#recs]\n";

// The number here is the first length that stops a run: 254 bytes pass and 255 do not, which is
// why the text on standard error for the same stop says "longer than 254 bytes". It names no
// module and no place, so Masked() leaves it as it is.
const std::string LongRecordStop = "Maximum record-length of 255 exceeded.... ending\r\n";

// The place printed in a report that is exactly one well-formed report of this
// program; empty when the output is anything else.
std::string PlaceOf(const std::string& output) {
  // The group captures the place alone: "\r\nOverflow in module KORVELRV at address 01AB:0040\r\n"
  // gives "01AB:0040". Hexadecimal digits in small letters do not match.
  static const std::regex report("\r\n[A-Za-z/ -]+ in module KORVELRV at address ([0-9A-F]{4}:[0-9A-F]{4})\r\n");
  std::smatch match;
  // regex_match() must cover the whole output, so text before or after the report, or a second
  // report, gives "". Callers check for "" before they compare places.
  return std::regex_match(output, match, report) ? match[1].str() : "";
}

// Gives a line the CR LF that the program writes, whatever ended it in the input.
std::string Line(const std::string& bytes) { return bytes + "\r\n"; }

// ---- The directory before and after a run ------------------------------------

// One entry of a directory tree: a file with its bytes, a directory, a
// symbolic link with its target, or a second name (hard link) of a file.
struct Entry {
  // The kind decides how content is read, by Lay() when it creates the entry and by TreeOf() when
  // it describes it. A new kind needs a case in both.
  enum Kind { File, Directory, SymbolicLink, HardLink } kind;
  std::string path;     // relative to the scratch directory, "/" between components
  std::string content;  // File: its bytes; SymbolicLink: the target; HardLink: the existing name
};

// The braces fill kind, path and content by position, here and in the three helpers below, so the
// order of the fields in Entry matters.
Entry File(const std::string& path, const std::string& bytes) { return {Entry::File, path, bytes}; }
Entry Directory(const std::string& path) { return {Entry::Directory, path, ""}; }
// The target is stored as the text of the link, so a relative one is resolved by the system from
// the directory that holds the link, not from the scratch directory.
Entry SymbolicLink(const std::string& path, const std::string& target) { return {Entry::SymbolicLink, path, target}; }
// Unlike a symbolic link's target, the existing name is relative to the scratch directory, and its
// File entry must stand earlier in the list.
Entry HardLink(const std::string& path, const std::string& existing) { return {Entry::HardLink, path, existing}; }

// Creates the entries in list order, which matters for a hard link, whose file must exist by then;
// a symbolic link may point at nothing. The std::filesystem calls here take no error_code and so
// throw on failure, which keeps the program from being run on half a layout.
void Lay(const ScratchDirectory& dir, const std::vector<Entry>& entries) {
  for (const Entry& entry : entries) {
    const fs::path where = dir.PathOf(entry.path);
    switch (entry.kind) {
      case Entry::File:
        // Lets a row name "Logs/Day1/Callers.Log" without listing its directories. Where the
        // parent already exists this does nothing.
        fs::create_directories(where.parent_path());
        dir.Write(entry.path, entry.content);
        break;
      case Entry::Directory:
        fs::create_directories(where);
        break;
      case Entry::SymbolicLink:
        // The target goes in as written, not through PathOf(), so that Snapshot() reads back the
        // same "link:IN.TXT" that TreeOf() expects.
        fs::create_symlink(entry.content, where);
        break;
      case Entry::HardLink:
        // The existing file comes first and the new name second, and both are turned into full
        // paths, since neither is meant relative to the test program's own directory.
        fs::create_hard_link(dir.PathOf(entry.content), where);
        break;
    }
  }
}

// Every entry under the directory, by relative path: "file:" and the bytes,
// "dir", "link:" and the target, or "other" (a FIFO, say).
using Tree = std::map<std::string, std::string>;

// Reads the tree back from disk in the form that TreeOf() computes from entries, so that one map
// comparison finds a missing, extra, renamed or changed entry.
Tree Snapshot(const std::string& root) {
  Tree tree;
  // The iterator by default does not enter directories through symbolic links. This matters for
  // the layout with HERE pointing at ".", where following the link would lead the walk back into
  // the same directory.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    // lexically_relative() works on the text of the path alone, so a link keeps its own name as
    // the key instead of being resolved to its target.
    const std::string relative = it->path().lexically_relative(root).generic_string();
    // symlink_status() describes the link itself. status() would follow it, and a link to a file
    // would then look like a second regular file.
    const fs::file_status status = it->symlink_status();
    if (fs::is_symlink(status)) {
      // Reading the stored target also works for a dangling link, and shows it if a run replaced
      // the link by a file or pointed it elsewhere.
      tree[relative] = "link:" + fs::read_symlink(it->path()).string();
    } else if (fs::is_directory(status)) {
      tree[relative] = "dir";
    } else if (fs::is_regular_file(status)) {
      // A hard link is a regular file and cannot be told from the first name here, so TreeOf()
      // describes it as "file:" too.
      tree[relative] = "file:" + ReadFileBytes(it->path());
    } else {
      // The entry is not opened: opening a FIFO for reading would wait for a writer.
      tree[relative] = "other";
    }
  }
  return tree;
}

// The tree that a list of entries describes; a hard link reads as the bytes
// of the file it names.
Tree TreeOf(const std::vector<Entry>& entries) {
  // Computes from the list what Snapshot() should find, without touching the disk.
  Tree tree;
  // Keeps the plain bytes of the files met so far, without the "file:" prefix, for hard links
  // later in the list.
  std::map<std::string, std::string> bytes;
  for (const Entry& entry : entries) {
    switch (entry.kind) {
      case Entry::File:
        tree[entry.path] = "file:" + entry.content;
        bytes[entry.path] = entry.content;
        // Adds the directories that Lay() creates on the way: "Logs/Day1/Callers.Log" adds
        // "Logs/Day1", then "Logs", whose parent is empty and ends the loop. Paths must be
        // relative, since the parent of "/" is "/" again and the loop would not end.
        for (fs::path up = fs::path(entry.path).parent_path(); !up.empty(); up = up.parent_path()) {
          tree[up.generic_string()] = "dir";
        }
        break;
      case Entry::Directory:
        // Records this directory without its parents, so a nested Directory entry needs entries
        // for the directories above it as well, unless a File entry supplies them.
        tree[entry.path] = "dir";
        break;
      case Entry::SymbolicLink:
        tree[entry.path] = "link:" + entry.content;
        break;
      case Entry::HardLink:
        // Needs the File entry earlier in the list: operator[] on a name not yet seen would insert
        // it and yield empty bytes.
        tree[entry.path] = "file:" + bytes[entry.content];
        break;
    }
  }
  return tree;
}

// ---- Rows on one input file ------------------------------------------------------

struct ReverseRow {
  // Becomes the last part of the test's name through RowName().
  std::string name;
  // Also what IN.TXT must still hold after the run. It is ignored where inputExists is false.
  std::string input;                   // bytes of IN.TXT
  // Each string is handed over as one argument, which the program may split further into words.
  // Most rows write "in.txt" for the stored IN.TXT, so they also depend on names being found
  // without regard to case.
  std::vector<std::string> arguments;
  // An empty string asks for an empty file, which is not the same as no file. A row whose old
  // output must survive has to repeat the old bytes here, because the expected directory is built
  // from this field and not from oldOutput.
  std::optional<std::string> output;   // the output after the run (OUT.TXT if it was there, else out.txt); none: no output
  std::string console;                 // standard output, the place of a failure masked
  std::string errors;                  // standard error
  int status;
  // The default lets rows leave the field out. Designated initialisers must follow the order of
  // declaration, so the two optional fields stay last, as in the rows.
  std::optional<std::string> oldOutput = std::nullopt;  // OUT.TXT before the run
  bool inputExists = true;                              // false: there is no IN.TXT
};

// GoogleTest finds this by the type of its argument and prints the row's name with a failing test
// instead of a dump of the row.
void PrintTo(const ReverseRow& row, std::ostream* out) { *out << row.name; }

// Five different lines let the limits 1, 2, 3 and 4 and no limit each give a different output.
const std::string FiveLines = "one\r\ntwo\r\nthree\r\nfour\r\nfive\r\n";
const std::string FiveReversed = "five\r\nfour\r\nthree\r\ntwo\r\none\r\n";

// A line ends at LF, together with one CR directly before it if there is one; other CRs are data.
// Thus "b\r\r\r\n" is the data "b\r\r" and a line end, and "a\r\n\r\n\n\r\nb\r\n" is a, three
// empty lines and b. Output lines end with CR LF even where the input had a bare LF or nothing.
// Bytes 26 are dropped only as an unbroken run at the very end of the file. The row with NUL bytes
// gives the length 10 (6 + 4 bytes), because a string built from the literal alone would stop at
// the first NUL.
const ReverseRow LineEndRows[] = {
    {.name = "crlf-line-ends",
     .input = "one\r\ntwo\r\nthree\r\n",
     .arguments = {"in.txt", "out.txt"},
     .output = "three\r\ntwo\r\none\r\n",
     .console = "",
     .errors = "",
     .status = Fine},
    {.name = "bare-lf-line-ends",
     .input = "ab\ncd\n",
     .arguments = {"in.txt", "out.txt"},
     .output = "cd\r\nab\r\n",
     .console = "",
     .errors = "",
     .status = Fine},
    {.name = "mixed-line-ends",
     .input = "a\nbb\r\nccc\n",
     .arguments = {"in.txt", "out.txt"},
     .output = "ccc\r\nbb\r\na\r\n",
     .console = "",
     .errors = "",
     .status = Fine},
    {.name = "no-final-line-end",
     .input = "ab\r\ncd",
     .arguments = {"in.txt", "out.txt"},
     .output = "cd\r\nab\r\n",
     .console = "",
     .errors = "",
     .status = Fine},
    {.name = "one-byte-last-line-without-line-end",
     .input = "ab\r\nc",
     .arguments = {"in.txt", "out.txt"},
     .output = "c\r\nab\r\n",
     .console = "",
     .errors = "",
     .status = Fine},
    {.name = "one-byte-file",
     .input = "a",
     .arguments = {"in.txt", "out.txt"},
     .output = "a\r\n",
     .console = "",
     .errors = "",
     .status = Fine},
    {.name = "two-letter-file",
     .input = "ab",
     .arguments = {"in.txt", "out.txt"},
     .output = "ab\r\n",
     .console = "",
     .errors = "",
     .status = Fine},
    {.name = "eof-mark-after-last-line",
     .input = "x\r\n\x1a",
     .arguments = {"in.txt", "out.txt"},
     .output = "x\r\n",
     .console = "",
     .errors = "",
     .status = Fine},
    {.name = "several-eof-marks-after-last-line",
     .input = "x\r\ny\r\n\x1a\x1a\x1a",
     .arguments = {"in.txt", "out.txt"},
     .output = "y\r\nx\r\n",
     .console = "",
     .errors = "",
     .status = Fine},
    {.name = "eof-mark-after-line-without-line-end",
     .input = "x\r\nyz\x1a",
     .arguments = {"in.txt", "out.txt"},
     .output = "yz\r\nx\r\n",
     .console = "",
     .errors = "",
     .status = Fine},
    {.name = "byte-26-inside-the-data-is-data",
     .input = "a\x1a\r\n\x1a\x1a\r\nb\r\n",
     .arguments = {"in.txt", "out.txt"},
     .output = "b\r\n\x1a\x1a\r\na\x1a\r\n",
     .console = "",
     .errors = "",
     .status = Fine},
    {.name = "only-eof-marks",
     .input = "\x1a\x1a",
     .arguments = {"in.txt", "out.txt"},
     .output = "",
     .console = "",
     .errors = "",
     .status = Fine},
    {.name = "empty-file",
     .input = "",
     .arguments = {"in.txt", "out.txt"},
     .output = "",
     .console = "",
     .errors = "",
     .status = Fine},
    {.name = "crlf-alone",
     .input = "\r\n",
     .arguments = {"in.txt", "out.txt"},
     .output = "\r\n",
     .console = "",
     .errors = "",
     .status = Fine},
    {.name = "lf-alone",
     .input = "\n",
     .arguments = {"in.txt", "out.txt"},
     .output = "\r\n",
     .console = "",
     .errors = "",
     .status = Fine},
    {.name = "leading-lf",
     .input = "\nabc\r\n",
     .arguments = {"in.txt", "out.txt"},
     .output = "abc\r\n\r\n",
     .console = "",
     .errors = "",
     .status = Fine},
    {.name = "empty-lines-between",
     .input = "a\r\n\r\n\n\r\nb\r\n",
     .arguments = {"in.txt", "out.txt"},
     .output = "b\r\n\r\n\r\n\r\na\r\n",
     .console = "",
     .errors = "",
     .status = Fine},
    {.name = "cr-not-before-lf-is-data",
     .input = "a\rb\r\n\rc\n",
     .arguments = {"in.txt", "out.txt"},
     .output = "\rc\r\na\rb\r\n",
     .console = "",
     .errors = "",
     .status = Fine},
    {.name = "only-the-cr-next-to-the-lf-is-line-end",
     .input = "a\r\r\nb\r\r\r\n",
     .arguments = {"in.txt", "out.txt"},
     .output = "b\r\r\r\na\r\r\n",
     .console = "",
     .errors = "",
     .status = Fine},
    {.name = "trailing-cr-without-lf-is-data",
     .input = "a\r\nb\r",
     .arguments = {"in.txt", "out.txt"},
     .output = "b\r\r\na\r\n",
     .console = "",
     .errors = "",
     .status = Fine},
    {.name = "cr-alone",
     .input = "\r",
     .arguments = {"in.txt", "out.txt"},
     .output = "\r\r\n",
     .console = "",
     .errors = "",
     .status = Fine},
    {.name = "nul-tab-and-high-bytes-pass-unchanged",
     .input = std::string("\x00\t\x80\xff\r\nz\x00\r\n", 10),
     .arguments = {"in.txt", "out.txt"},
     .output = std::string("z\x00\r\n\x00\t\x80\xff\r\n", 10),
     .console = "",
     .errors = "",
     .status = Fine},
};

// Words are split at blanks and tabs inside arguments too: "in.txt out.txt\t2" is three words and
// writes two lines. Fewer than two words give the usage text with status MissingWords, before a
// name is looked up, so one word naming no file gives no file error. --help, -h and --version are
// answered with status Fine when they stand alone; with a second word, --help is an input name.
// The old output of over 2000 bytes shows that a shorter result leaves no tail of the earlier file
// behind.
const ReverseRow CommandLineRows[] = {
    {.name = "usage-without-words",
     .input = FiveLines,
     .arguments = {},
     .output = std::nullopt,
     .console = UsageText,
     .errors = "",
     .status = MissingWords},
    {.name = "usage-asked-for",
     .input = FiveLines,
     .arguments = {"--help"},
     .output = std::nullopt,
     .console = HelpText,
     .errors = "",
     .status = Fine},
    {.name = "usage-asked-for-short",
     .input = FiveLines,
     .arguments = {"-h"},
     .output = std::nullopt,
     .console = HelpText,
     .errors = "",
     .status = Fine},
    {.name = "help-with-a-second-word-is-a-file-name",
     .input = FiveLines,
     .arguments = {"--help", "out.txt"},
     .output = std::nullopt,
     .console = Report("File not found", "korvelrv"),
     .errors = "korvelrv: --help: No such file or directory\n",
     .status = FileNotFound},
    {.name = "version",
     .input = FiveLines,
     .arguments = {"--version"},
     .output = std::nullopt,
     .console = "korvelrv " KORVEL_VERSION "\n",
     .errors = "",
     .status = Fine},
    {.name = "usage-with-one-word",
     .input = FiveLines,
     .arguments = {"in.txt"},
     .output = std::nullopt,
     .console = UsageText,
     .errors = "",
     .status = MissingWords},
    {.name = "usage-with-one-word-naming-no-file",
     .input = FiveLines,
     .arguments = {"missing.txt"},
     .output = std::nullopt,
     .console = UsageText,
     .errors = "",
     .status = MissingWords},
    {.name = "blanks-and-tabs-are-no-words",
     .input = FiveLines,
     .arguments = {" ", "\t", ""},
     .output = std::nullopt,
     .console = UsageText,
     .errors = "",
     .status = MissingWords},
    {.name = "words-split-inside-one-argument",
     .input = FiveLines,
     .arguments = {"in.txt out.txt\t2"},
     .output = "five\r\nfour\r\n",
     .console = "",
     .errors = "",
     .status = Fine},
    {.name = "blanks-and-tabs-around-words",
     .input = FiveLines,
     .arguments = {"  in.txt\t ", "\tout.txt  "},
     .output = FiveReversed,
     .console = "",
     .errors = "",
     .status = Fine},
    {.name = "fourth-word-ignored",
     .input = FiveLines,
     .arguments = {"in.txt", "out.txt", "2", "junk"},
     .output = "five\r\nfour\r\n",
     .console = "",
     .errors = "",
     .status = Fine},
    {.name = "existing-longer-output-replaced-exactly",
     .input = "ab\r\ncd\r\n",
     .arguments = {"in.txt", "out.txt"},
     .output = "cd\r\nab\r\n",
     .console = "",
     .errors = "",
     .status = Fine,
     .oldOutput = "yesterday's reversed log, longer than today's\r\n" + std::string(2000, '.') + "\r\n"},
    {.name = "existing-output-replaced-by-empty-file",
     .input = "",
     .arguments = {"in.txt", "out.txt"},
     .output = "",
     .console = "",
     .errors = "",
     .status = Fine,
     .oldOutput = "old\r\n"},
};

const ReverseRow RecordLimitRows[] = {
    {.name = "limit-absent-writes-all",
     .input = FiveLines,
     .arguments = {"in.txt", "out.txt"},
     .output = FiveReversed,
     .console = "",
     .errors = "",
     .status = Fine},
    {.name = "limit-0-writes-all",
     .input = FiveLines,
     .arguments = {"in.txt", "out.txt", "0"},
     .output = FiveReversed,
     .console = "",
     .errors = "",
     .status = Fine},
    {.name = "limit-text-without-number-writes-all",
     .input = FiveLines,
     .arguments = {"in.txt", "out.txt", "abc"},
     .output = FiveReversed,
     .console = "",
     .errors = "",
     .status = Fine},
    {.name = "limit-2-writes-newest-two",
     .input = FiveLines,
     .arguments = {"in.txt", "out.txt", "2"},
     .output = "five\r\nfour\r\n",
     .console = "",
     .errors = "",
     .status = Fine},
    {.name = "limit-1-writes-newest-line",
     .input = FiveLines,
     .arguments = {"in.txt", "out.txt", "1"},
     .output = "five\r\n",
     .console = "",
     .errors = "",
     .status = Fine},
    {.name = "negative-limit-writes-newest-line",
     .input = FiveLines,
     .arguments = {"in.txt", "out.txt", "-5"},
     .output = "five\r\n",
     .console = "",
     .errors = "",
     .status = Fine},
    {.name = "limit-equal-to-lines-writes-all",
     .input = FiveLines,
     .arguments = {"in.txt", "out.txt", "5"},
     .output = FiveReversed,
     .console = "",
     .errors = "",
     .status = Fine},
    {.name = "limit-above-lines-writes-all",
     .input = FiveLines,
     .arguments = {"in.txt", "out.txt", "200"},
     .output = FiveReversed,
     .console = "",
     .errors = "",
     .status = Fine},
    {.name = "limit-2.5-rounds-to-2",
     .input = FiveLines,
     .arguments = {"in.txt", "out.txt", "2.5"},
     .output = "five\r\nfour\r\n",
     .console = "",
     .errors = "",
     .status = Fine},
    {.name = "limit-with-18-significant-digits-rounds-to-3",
     .input = FiveLines,
     .arguments = {"in.txt", "out.txt", "2.50000000000000023"},
     .output = "five\r\nfour\r\nthree\r\n",
     .console = "",
     .errors = "",
     .status = Fine},
    {.name = "limit-3.5-rounds-to-4",
     .input = FiveLines,
     .arguments = {"in.txt", "out.txt", "3.5"},
     .output = "five\r\nfour\r\nthree\r\ntwo\r\n",
     .console = "",
     .errors = "",
     .status = Fine},
    {.name = "limit-with-leading-digits-then-text",
     .input = FiveLines,
     .arguments = {"in.txt", "out.txt", "3rd"},
     .output = "five\r\nfour\r\nthree\r\n",
     .console = "",
     .errors = "",
     .status = Fine},
    {.name = "limit-in-hex-after-capitalising",
     .input = FiveLines,
     .arguments = {"in.txt", "out.txt", "&h2"},
     .output = "five\r\nfour\r\n",
     .console = "",
     .errors = "",
     .status = Fine},
    {.name = "limit-12-percent-accepted",
     .input = FiveLines,
     .arguments = {"in.txt", "out.txt", "12%"},
     .output = FiveReversed,
     .console = "",
     .errors = "",
     .status = Fine},
    {.name = "limit-2-percent-accepted",
     .input = FiveLines,
     .arguments = {"in.txt", "out.txt", "2%"},
     .output = "five\r\nfour\r\n",
     .console = "",
     .errors = "",
     .status = Fine},
    {.name = "limit-40000-overflow-creates-no-output",
     .input = FiveLines,
     .arguments = {"in.txt", "out.txt", "40000"},
     .output = std::nullopt,
     .console = Report("Overflow", "korvelrv"),
     .errors = "korvelrv: 40000: number out of range\n",
     .status = Overflow},
    {.name = "limit-40000-overflow-keeps-existing-output",
     .input = FiveLines,
     .arguments = {"in.txt", "out.txt", "40000"},
     .output = "yesterday\r\n",
     .console = Report("Overflow", "korvelrv"),
     .errors = "korvelrv: 40000: number out of range\n",
     .status = Overflow,
     .oldOutput = "yesterday\r\n"},
    {.name = "limit-beyond-double-overflow",
     .input = FiveLines,
     .arguments = {"in.txt", "out.txt", "1e400"},
     .output = std::nullopt,
     .console = Report("Overflow", "korvelrv"),
     .errors = "korvelrv: 1E400: number out of range\n",
     .status = Overflow},
    {.name = "limit-1.5-percent-type-mismatch",
     .input = FiveLines,
     .arguments = {"in.txt", "out.txt", "1.5%"},
     .output = "yesterday\r\n",
     .console = Report("Type mismatch", "korvelrv"),
     .errors = "korvelrv: 1.5%: type suffix does not fit the number\n",
     .status = TypeMismatch,
     .oldOutput = "yesterday\r\n"},
    {.name = "limit-40000-percent-type-mismatch",
     .input = FiveLines,
     .arguments = {"in.txt", "out.txt", "40000%"},
     .output = std::nullopt,
     .console = Report("Type mismatch", "korvelrv"),
     .errors = "korvelrv: 40000%: type suffix does not fit the number\n",
     .status = TypeMismatch},
};

// The longest line that is still copied. Its line end is not counted, so it passes with CR LF, a
// bare LF or nothing after it.
const std::string Bytes254(254, 'x');
// The shortest line that stops a run.
const std::string Bytes255(255, 'y');

// Lines are written from the end of the input, so a stop keeps what follows the long line: first,
// 255 bytes, third, last gives "last", "third", and then the stop. With a limit of 2 the same
// input ends with status Fine, as the limit is reached before the long line matters. In the row
// with 254 bytes and "\r\r\n", the first CR is data and makes 255. Where the whole file is one
// long line, the old output is already emptied when the run stops, hence the expected empty file.
const ReverseRow RecordLengthRows[] = {
    {.name = "line-of-254-written-whole",
     .input = "first\r\n" + Bytes254 + "\r\nlast\r\n",
     .arguments = {"in.txt", "out.txt"},
     .output = "last\r\n" + Bytes254 + "\r\nfirst\r\n",
     .console = "",
     .errors = "",
     .status = Fine},
    {.name = "line-of-254-with-bare-lf-written-whole",
     .input = "first\n" + Bytes254 + "\nlast\n",
     .arguments = {"in.txt", "out.txt"},
     .output = "last\r\n" + Bytes254 + "\r\nfirst\r\n",
     .console = "",
     .errors = "",
     .status = Fine},
    {.name = "first-line-of-254-written-whole",
     .input = Bytes254 + "\r\nlast\r\n",
     .arguments = {"in.txt", "out.txt"},
     .output = "last\r\n" + Bytes254 + "\r\n",
     .console = "",
     .errors = "",
     .status = Fine},
    {.name = "last-line-of-254-without-line-end-written-whole",
     .input = "first\r\n" + Bytes254,
     .arguments = {"in.txt", "out.txt"},
     .output = Bytes254 + "\r\nfirst\r\n",
     .console = "",
     .errors = "",
     .status = Fine},
    {.name = "line-of-255-stops-and-earlier-lines-stay",
     .input = "first\r\n" + Bytes255 + "\r\nthird\r\nlast\r\n",
     .arguments = {"in.txt", "out.txt"},
     .output = "last\r\nthird\r\n",
     .console = LongRecordStop,
     .errors = "korvelrv: in.txt: line longer than 254 bytes\n",
     .status = RecordLengthStop},
    {.name = "line-of-256-stops",
     .input = "first\r\n" + Bytes255 + "y\r\nlast\r\n",
     .arguments = {"in.txt", "out.txt"},
     .output = "last\r\n",
     .console = LongRecordStop,
     .errors = "korvelrv: in.txt: line longer than 254 bytes\n",
     .status = RecordLengthStop},
    {.name = "long-line-stops-far-from-any-lf",
     .input = "first\r\n" + std::string(5000, 'z') + "\r\nlast\r\n",
     .arguments = {"in.txt", "out.txt"},
     .output = "last\r\n",
     .console = LongRecordStop,
     .errors = "korvelrv: in.txt: line longer than 254 bytes\n",
     .status = RecordLengthStop},
    {.name = "first-line-of-255-stops",
     .input = Bytes255 + "\r\nlast\r\n",
     .arguments = {"in.txt", "out.txt"},
     .output = "last\r\n",
     .console = LongRecordStop,
     .errors = "korvelrv: in.txt: line longer than 254 bytes\n",
     .status = RecordLengthStop},
    {.name = "whole-file-one-line-of-255-stops-with-empty-output",
     .input = Bytes255,
     .arguments = {"in.txt", "out.txt"},
     .output = "",
     .console = LongRecordStop,
     .errors = "korvelrv: in.txt: line longer than 254 bytes\n",
     .status = RecordLengthStop,
     .oldOutput = "yesterday\r\n"},
    // A CR that is data counts toward the length; the one before the LF does not.
    {.name = "cr-as-255th-byte-stops",
     .input = "first\r\n" + Bytes254 + "\r\r\nlast\r\n",
     .arguments = {"in.txt", "out.txt"},
     .output = "last\r\n",
     .console = LongRecordStop,
     .errors = "korvelrv: in.txt: line longer than 254 bytes\n",
     .status = RecordLengthStop},
    {.name = "limit-reached-before-long-line",
     .input = "first\r\n" + Bytes255 + "\r\nthird\r\nlast\r\n",
     .arguments = {"in.txt", "out.txt", "2"},
     .output = "last\r\nthird\r\n",
     .console = "",
     .errors = "",
     .status = Fine},
};

// A missing last component is "File not found" and a missing directory is "Path not found",
// although standard error has the same system text for both. Names with refused characters are
// "Bad file name", and drives other than C are "Device unavailable" in either case of the letter.
// Standard error repeats the name as typed, except that a control byte appears as "?". An old
// output survives a missing input. The last row is a success for contrast: "c:" before a relative
// name still means the current directory.
const ReverseRow FailureRows[] = {
    {.name = "missing-input-creates-nothing",
     .input = "",
     .arguments = {"missing.txt", "out.txt"},
     .output = std::nullopt,
     .console = Report("File not found", "korvelrv"),
     .errors = "korvelrv: missing.txt: No such file or directory\n",
     .status = FileNotFound,
     .inputExists = false},
    {.name = "missing-input-leaves-old-output",
     .input = "",
     .arguments = {"in.txt", "out.txt"},
     .output = "yesterday\r\n",
     .console = Report("File not found", "korvelrv"),
     .errors = "korvelrv: in.txt: No such file or directory\n",
     .status = FileNotFound,
     .oldOutput = "yesterday\r\n",
     .inputExists = false},
    {.name = "input-in-missing-directory",
     .input = FiveLines,
     .arguments = {"nodir\\in.txt", "out.txt"},
     .output = std::nullopt,
     .console = Report("Path not found", "korvelrv"),
     .errors = "korvelrv: nodir\\in.txt: No such file or directory\n",
     .status = PathNotFound},
    {.name = "output-in-missing-directory",
     .input = FiveLines,
     .arguments = {"in.txt", "nodir/out.txt"},
     .output = std::nullopt,
     .console = Report("Path not found", "korvelrv"),
     .errors = "korvelrv: nodir/out.txt: No such file or directory\n",
     .status = PathNotFound},
    {.name = "wildcard-in-input-name",
     .input = FiveLines,
     .arguments = {"a*.txt", "out.txt"},
     .output = std::nullopt,
     .console = Report("Bad file name", "korvelrv"),
     .errors = "korvelrv: a*.txt: invalid file name\n",
     .status = BadFileName},
    {.name = "question-mark-in-input-name",
     .input = FiveLines,
     .arguments = {"in.tx?", "out.txt"},
     .output = std::nullopt,
     .console = Report("Bad file name", "korvelrv"),
     .errors = "korvelrv: in.tx?: invalid file name\n",
     .status = BadFileName},
    {.name = "colon-inside-output-name",
     .input = FiveLines,
     .arguments = {"in.txt", "out:txt"},
     .output = std::nullopt,
     .console = Report("Bad file name", "korvelrv"),
     .errors = "korvelrv: out:txt: invalid file name\n",
     .status = BadFileName},
    {.name = "control-character-in-output-name",
     .input = FiveLines,
     .arguments = {"in.txt", "out\x01.txt"},
     .output = std::nullopt,
     .console = Report("Bad file name", "korvelrv"),
     .errors = "korvelrv: out?.txt: invalid file name\n",
     .status = BadFileName},
    {.name = "dot-dot-past-the-root",
     .input = FiveLines,
     .arguments = {"in.txt", "c:\\..\\out.txt"},
     .output = std::nullopt,
     .console = Report("Bad file name", "korvelrv"),
     .errors = "korvelrv: c:\\..\\out.txt: invalid file name\n",
     .status = BadFileName},
    {.name = "input-on-drive-d",
     .input = FiveLines,
     .arguments = {"d:in.txt", "out.txt"},
     .output = std::nullopt,
     .console = Report("Device unavailable", "korvelrv"),
     .errors = "korvelrv: d:in.txt: no such drive: the file system is drive C:\n",
     .status = DeviceUnavailable},
    {.name = "output-on-drive-d",
     .input = FiveLines,
     .arguments = {"in.txt", "D:\\out.txt"},
     .output = std::nullopt,
     .console = Report("Device unavailable", "korvelrv"),
     .errors = "korvelrv: D:\\out.txt: no such drive: the file system is drive C:\n",
     .status = DeviceUnavailable},
    {.name = "output-on-drive-c-is-the-current-directory",
     .input = FiveLines,
     .arguments = {"C:in.txt", "c:out.txt"},
     .output = FiveReversed,
     .console = "",
     .errors = "",
     .status = Fine},
};

// Holds no state of its own; it ties the test body below to the row type, so that several tables
// can share it.
class Reverse : public ::testing::TestWithParam<ReverseRow> {};

// Lays out the row's files, runs the program and compares four results. The checks are EXPECT and
// not ASSERT, so one failing run shows status, both texts and the directory together.
TEST_P(Reverse, OutputConsoleAndStatus) {
  const ReverseRow& row = GetParam();
  ScratchDirectory dir;
  std::vector<Entry> before;
  // Stored in capitals while the rows mostly type small letters.
  if (row.inputExists) before.push_back(File("IN.TXT", row.input));
  // Tests whether the optional is set, not whether it has bytes: an empty old output would still
  // be created.
  if (row.oldOutput) before.push_back(File("OUT.TXT", *row.oldOutput));
  Lay(dir, before);

  // The run works inside the scratch directory, so the relative names in the rows refer to the
  // files just laid out.
  const ProgramResult result = RunProgramIn(dir.path(), "korvelrv", row.arguments);

  EXPECT_EQ(result.status, row.status);
  // The rows hold the masked form that Report() writes. Only the address is masked, so the
  // message, the module name and the line ends must match exactly.
  EXPECT_EQ(Masked(result.output), row.console);
  EXPECT_EQ(result.errors, row.errors);
  std::vector<Entry> after;
  // The input is expected back byte for byte, so a run that changed it fails here.
  if (row.inputExists) after.push_back(File("IN.TXT", row.input));
  // An old output is found without regard to case; a new one is created as typed.
  if (row.output) after.push_back(File(row.oldOutput ? "OUT.TXT" : "out.txt", *row.output));
  // The comparison is case-sensitive on names and covers the whole tree, so a stray temporary
  // file, or an "out.txt" created beside "OUT.TXT", fails the row.
  EXPECT_EQ(Snapshot(dir.path()), TreeOf(after));
}

// GoogleTest accepts only letters, digits and underscores in these names: "limit-2.5-rounds-to-2"
// becomes "limit_2_5_rounds_to_2". Two rows of one table must still differ after that, because
// duplicate names are refused.
std::string RowName(const ::testing::TestParamInfo<ReverseRow>& info) {
  std::string name = info.param.name;
  // The cast matters for bytes above 127: passing a negative char to isalnum() is undefined.
  std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
  return name;
}

// Each table needs such a line, or its rows do not run. The first word starts the test's name, as
// in "LineEnds/Reverse.OutputConsoleAndStatus/crlf_line_ends", which lets a filter pick one table.
INSTANTIATE_TEST_SUITE_P(LineEnds, Reverse, ::testing::ValuesIn(LineEndRows), RowName);
INSTANTIATE_TEST_SUITE_P(CommandLine, Reverse, ::testing::ValuesIn(CommandLineRows), RowName);
INSTANTIATE_TEST_SUITE_P(RecordLimit, Reverse, ::testing::ValuesIn(RecordLimitRows), RowName);
INSTANTIATE_TEST_SUITE_P(RecordLength, Reverse, ::testing::ValuesIn(RecordLengthRows), RowName);
INSTANTIATE_TEST_SUITE_P(Failures, Reverse, ::testing::ValuesIn(FailureRows), RowName);

// ---- Rows on a laid-out directory: how names find files --------------------------

// In the arguments, {dir} stands for the scratch directory's full path and
// {name} for its last component.
struct NameRow {
  // The tables fill the fields by position, so a field added or moved here means changing the rows
  // and SameFile().
  std::string name;
  // Laid out in this order, so a hard link stands after the file it names.
  std::vector<Entry> before;
  std::vector<std::string> arguments;
  // Also lists what must stay untouched, such as a case variant of the output's name; an entry
  // left out here is expected to be gone.
  std::vector<Entry> after;  // the whole directory after the run
  std::string console;       // standard output, the place of a failure masked
  std::string errors;        // standard error
  int status;
};

// The same short form for the other row type; overload resolution picks between the two.
void PrintTo(const NameRow& row, std::ostream* out) { *out << row.name; }

// Two different lines are enough for name tests: the reversed text differs from the input, so a
// plain copy would be noticed.
const std::string Log = "a\r\nb\r\n";
const std::string LogReversed = "b\r\na\r\n";
const std::string LongName = "L" + std::string(98, 'o') + "G";              // 100 characters
const std::string OtherLongName = "R" + std::string(98, 'E') + "V";         // 100 characters
// One more character makes 256, which the tables expect to be refused as a bad name.
const std::string LongestName = "L" + std::string(253, 'o') + "G";         // 255 characters, the system's longest
// Three directories of 60 characters: a path of over 180 characters.
const std::string DeepDirectory = std::string(60, 'a') + "/" + std::string(60, 'b') + "/" + std::string(60, 'c');

// The same file named as input and output: refused, and nothing changes.
NameRow SameFile(const std::string& name, std::vector<Entry> layout, const std::string& input,
                 const std::string& output) {
  // Passes the layout as both before and after, so a run that empties or replaces a file before it
  // notices the clash fails. The message names the output word as typed; a {name} in it is filled
  // in when the test compares.
  return {name, layout, {input, output}, layout, Report("File already open", "korvelrv"),
          "korvelrv: " + output + ": input and output are the same file\n", FileAlreadyOpen};
}

const NameRow CaseRows[] = {
    {"small-letters-open-capitalised-name", {File("LOG.TXT", Log)}, {"log.txt", "out.txt"},
     {File("LOG.TXT", Log), File("out.txt", LogReversed)}, "", "", Fine},
    {"name-stored-in-small-letters-opens", {File("log.txt", Log)}, {"LOG.TXT", "OUT.TXT"},
     {File("log.txt", Log), File("OUT.TXT", LogReversed)}, "", "", Fine},
    {"name-stored-in-mixed-case-opens", {File("Log.Txt", Log)}, {"LOG.TXT", "out.txt"},
     {File("Log.Txt", Log), File("out.txt", LogReversed)}, "", "", Fine},
    // Each directory is found without regard to case; the new file gets the
    // name as typed.
    {"mixed-case-directories", {File("Logs/Day1/Callers.Log", Log)}, {"logs\\day1\\callers.log", "logs/DAY1/Rev.log"},
     {File("Logs/Day1/Callers.Log", Log), File("Logs/Day1/Rev.log", LogReversed)}, "", "", Fine},
    {"created-name-keeps-its-case", {File("CALLERS.LOG", Log)}, {"CALLERS.LOG", "a.rev"},
     {File("CALLERS.LOG", Log), File("a.rev", LogReversed)}, "", "", Fine},
    {"two-case-blind-matches-for-input", {File("Log.txt", Log), File("log.TXT", "other\r\n")}, {"log.txt", "out.txt"},
     {File("Log.txt", Log), File("log.TXT", "other\r\n")}, Report("Bad file name", "korvelrv"),
     "korvelrv: log.txt: several files match the name ignoring case\n", BadFileName},
    {"two-case-blind-matches-for-output",
     {File("IN.TXT", Log), File("Out.txt", "one\r\n"), File("out.TXT", "two\r\n")},
     {"in.txt", "out.txt"},
     {File("IN.TXT", Log), File("Out.txt", "one\r\n"), File("out.TXT", "two\r\n")},
     Report("Bad file name", "korvelrv"),
     "korvelrv: out.txt: several files match the name ignoring case\n",
     BadFileName},
    {"two-case-blind-matches-for-directory",
     {File("Sub/IN.TXT", Log), File("sUB/IN.TXT", Log)},
     {"sub/in.txt", "out.txt"},
     {File("Sub/IN.TXT", Log), File("sUB/IN.TXT", Log)},
     Report("Bad file name", "korvelrv"),
     "korvelrv: sub/in.txt: several files match the name ignoring case\n",
     BadFileName},
    // The name exactly as typed wins over its case variants.
    {"exact-match-wins-for-input", {File("LOG.TXT", Log), File("log.txt", "other\r\n")}, {"LOG.TXT", "out.txt"},
     {File("LOG.TXT", Log), File("log.txt", "other\r\n"), File("out.txt", LogReversed)}, "", "", Fine},
    {"exact-match-in-small-letters-wins-for-input", {File("LOG.TXT", "other\r\n"), File("log.txt", Log)},
     {"log.txt", "out.txt"}, {File("LOG.TXT", "other\r\n"), File("log.txt", Log), File("out.txt", LogReversed)}, "",
     "",
     Fine},
    {"exact-match-wins-for-output",
     {File("IN.TXT", Log), File("OUT.TXT", "old\r\n"), File("out.txt", "other\r\n")},
     {"in.txt", "OUT.TXT"},
     {File("IN.TXT", Log), File("OUT.TXT", LogReversed), File("out.txt", "other\r\n")},
     "",
     "",
     Fine},
    {"exact-match-in-small-letters-wins-for-output",
     {File("IN.TXT", Log), File("OUT.TXT", "other\r\n"), File("out.txt", "old\r\n")},
     {"in.txt", "out.txt"},
     {File("IN.TXT", Log), File("OUT.TXT", "other\r\n"), File("out.txt", LogReversed)},
     "",
     "",
     Fine},
    // A name is found whole: an entry that it is only the start of is another
    // file, missing as input, left alone beside a new output.
    {"name-that-starts-an-entry-is-not-found", {File("log.txt", Log)}, {"LOG", "out.txt"}, {File("log.txt", Log)},
     Report("File not found", "korvelrv"), "korvelrv: LOG: No such file or directory\n", FileNotFound},
    {"output-that-starts-an-entry-is-created",
     {File("IN.TXT", Log), File("output.txt", "yesterday\r\n")},
     {"in.txt", "out"},
     {File("IN.TXT", Log), File("output.txt", "yesterday\r\n"), File("out", LogReversed)},
     "",
     "",
     Fine},
    // An existing output found without regard to case is replaced under its
    // own name; no second file is created.
    {"existing-output-in-small-letters-replaced",
     {File("IN.TXT", Log), File("out.txt", "yesterday's much longer output\r\n")},
     {"in.txt", "out.txt"},
     {File("IN.TXT", Log), File("out.txt", LogReversed)},
     "",
     "",
     Fine},
};

// Both separators may be mixed, and "." and ".." are followed: "sub\\.\\..\\sub\\in.txt" enters
// SUB, stays, leaves it, enters it again and finds IN.TXT. The row with "\\tmp\\{name}" needs the
// scratch directory to lie directly under /tmp. Through a dangling link the output is written to
// the link's target, here the new NEW.TXT, and the link itself remains a link.
const NameRow PathRows[] = {
    {"long-name-not-cut", {File("LONGFILENAME", Log)}, {"longfilename", "longfilename.txt"},
     {File("LONGFILENAME", Log), File("longfilename.txt", LogReversed)}, "", "", Fine},
    {"hundred-character-names", {File(LongName, Log)}, {LongName, OtherLongName},
     {File(LongName, Log), File(OtherLongName, LogReversed)}, "", "", Fine},
    {"name-of-255-characters", {File(LongestName, Log)}, {LongestName, "out.txt"},
     {File(LongestName, Log), File("out.txt", LogReversed)}, "", "", Fine},
    {"name-past-255-characters", {File("IN.TXT", Log)}, {"in.txt", LongestName + "X"},
     {File("IN.TXT", Log)}, Report("Bad file name", "korvelrv"), "korvelrv: " + LongestName + "X: invalid file name\n",
     BadFileName},
    {"both-separators", {File("A/B/IN.TXT", Log)}, {"a\\b/in.txt", "a/b\\out.txt"},
     {File("A/B/IN.TXT", Log), File("A/B/out.txt", LogReversed)}, "", "", Fine},
    {"dot-and-dot-dot-components", {File("SUB/IN.TXT", Log)}, {"sub\\.\\..\\sub\\in.txt", "sub/../out.txt"},
     {File("SUB/IN.TXT", Log), File("out.txt", LogReversed)}, "", "", Fine},
    {"absolute-name-with-drive", {File("IN.TXT", Log)}, {"c:{dir}/in.txt", "C:{dir}\\out.txt"},
     {File("IN.TXT", Log), File("out.txt", LogReversed)}, "", "", Fine},
    {"absolute-name-without-drive", {File("IN.TXT", Log)}, {"{dir}/in.txt", "\\tmp\\{name}\\out.txt"},
     {File("IN.TXT", Log), File("out.txt", LogReversed)}, "", "", Fine},
    {"input-through-a-symbolic-link", {File("IN.TXT", Log), SymbolicLink("LINK.TXT", "IN.TXT")},
     {"link.txt", "out.txt"},
     {File("IN.TXT", Log), SymbolicLink("LINK.TXT", "IN.TXT"), File("out.txt", LogReversed)}, "", "", Fine},
    // A link to a file that is not there yet: the output creates that file.
    {"output-through-a-dangling-link", {File("IN.TXT", Log), SymbolicLink("OUT.TXT", "NEW.TXT")},
     {"in.txt", "out.txt"},
     {File("IN.TXT", Log), SymbolicLink("OUT.TXT", "NEW.TXT"), File("NEW.TXT", LogReversed)}, "", "", Fine},
};

// Names that Linux opens: every one is accepted, and a new file is created
// under the name as typed.
const NameRow LinuxNameRows[] = {
    {"hidden-directory", {File(".data/callers.log", Log)}, {".data/callers.log", ".data/out.rev"},
     {File(".data/callers.log", Log), File(".data/out.rev", LogReversed)}, "", "", Fine},
    {"hidden-file", {File("IN.TXT", Log)}, {"in.txt", ".out"}, {File("IN.TXT", Log), File(".out", LogReversed)}, "",
     "",
     Fine},
    {"several-dots-as-logrotate-writes", {File("callers.log.1", Log)}, {"callers.log.1", "out.2024.txt"},
     {File("callers.log.1", Log), File("out.2024.txt", LogReversed)}, "", "", Fine},
    {"plus-comma-semicolon-equals", {File("a=b", Log)}, {"a=b", "out+old,x;y.rev"},
     {File("a=b", Log), File("out+old,x;y.rev", LogReversed)}, "", "", Fine},
    {"square-brackets", {File("log[1]", Log)}, {"log[1]", "out[1].txt"},
     {File("log[1]", Log), File("out[1].txt", LogReversed)}, "", "", Fine},
    {"dots-inside-a-name-are-no-components", {File("IN.TXT", Log)}, {"in.txt", "..out"},
     {File("IN.TXT", Log), File("..out", LogReversed)}, "", "", Fine},
    // A path far longer than the old 129 characters, deep below the directory.
    {"deep-directories", {File(DeepDirectory + "/callers.log", Log)},
     {DeepDirectory + "/callers.log", DeepDirectory + "/out.rev"},
     {File(DeepDirectory + "/callers.log", Log), File(DeepDirectory + "/out.rev", LogReversed)}, "", "", Fine},
};

// Names that are still refused, with nothing created.
const NameRow RefusedNameRows[] = {
    {"wildcard-star", {File("IN.TXT", Log)}, {"in.txt", "out*.txt"}, {File("IN.TXT", Log)},
     Report("Bad file name", "korvelrv"), "korvelrv: out*.txt: invalid file name\n", BadFileName},
    {"wildcard-question-mark", {File("IN.TXT", Log)}, {"in.txt", "out?.txt"}, {File("IN.TXT", Log)},
     Report("Bad file name", "korvelrv"), "korvelrv: out?.txt: invalid file name\n", BadFileName},
    {"double-quote", {File("IN.TXT", Log)}, {"in.txt", "out\".txt"}, {File("IN.TXT", Log)},
     Report("Bad file name", "korvelrv"), "korvelrv: out\".txt: invalid file name\n", BadFileName},
    {"less-than", {File("IN.TXT", Log)}, {"in.txt", "out<1"}, {File("IN.TXT", Log)},
     Report("Bad file name", "korvelrv"), "korvelrv: out<1: invalid file name\n", BadFileName},
    {"greater-than", {File("IN.TXT", Log)}, {"in.txt", "out>1"}, {File("IN.TXT", Log)},
     Report("Bad file name", "korvelrv"), "korvelrv: out>1: invalid file name\n", BadFileName},
    {"vertical-bar", {File("IN.TXT", Log)}, {"in.txt", "out|1"}, {File("IN.TXT", Log)},
     Report("Bad file name", "korvelrv"), "korvelrv: out|1: invalid file name\n", BadFileName},
    {"colon-past-the-drive", {File("IN.TXT", Log)}, {"in.txt", "c:out:1"}, {File("IN.TXT", Log)},
     Report("Bad file name", "korvelrv"), "korvelrv: c:out:1: invalid file name\n", BadFileName},
    {"byte-below-32", {File("IN.TXT", Log)}, {"in.txt", "out\x1f"}, {File("IN.TXT", Log)},
     Report("Bad file name", "korvelrv"), "korvelrv: out?: invalid file name\n", BadFileName},
    {"dot-dot-above-the-root", {File("IN.TXT", Log)}, {"in.txt", "/../out.txt"}, {File("IN.TXT", Log)},
     Report("Bad file name", "korvelrv"), "korvelrv: /../out.txt: invalid file name\n", BadFileName},
};

// The two words name one file by different routes: case, dots, drive, parent directory, symbolic
// links in either position, a linked directory and a hard link. The hard link shows that comparing
// resolved names is not enough, as its two names are equally real and only the file behind them is
// the same. The row through "sub\\.." lays out SUB so that the path passes through a directory
// that exists.
const NameRow SameFileRows[] = {
    SameFile("same-name", {File("IN.TXT", Log)}, "in.txt", "in.txt"),
    SameFile("same-name-stored-in-other-case", {File("in.txt", Log)}, "IN.TXT", "In.Txt"),
    SameFile("dot-backslash-prefix", {File("IN.TXT", Log)}, "in.txt", ".\\in.txt"),
    SameFile("dot-slash-prefix", {File("IN.TXT", Log)}, "in.txt", "./IN.TXT"),
    SameFile("drive-prefix", {File("IN.TXT", Log)}, "in.txt", "c:in.txt"),
    SameFile("drive-and-absolute-path", {File("IN.TXT", Log)}, "in.txt", "C:\\tmp\\{name}\\in.txt"),
    SameFile("through-the-parent-directory", {File("IN.TXT", Log)}, "in.txt", "..\\{name}\\in.txt"),
    SameFile("through-a-subdirectory", {File("IN.TXT", Log), Directory("SUB")}, "in.txt", "sub\\..\\in.txt"),
    SameFile("output-is-a-symbolic-link-to-input", {File("IN.TXT", Log), SymbolicLink("OUT.TXT", "IN.TXT")}, "in.txt",
             "out.txt"),
    SameFile("input-is-a-symbolic-link-to-output", {File("IN.TXT", Log), SymbolicLink("LINK.TXT", "IN.TXT")},
             "link.txt", "in.txt"),
    SameFile("through-a-linked-directory", {File("IN.TXT", Log), SymbolicLink("HERE", ".")}, "in.txt",
             "here/in.txt"),
    SameFile("output-is-a-hard-link-to-input", {File("IN.TXT", Log), HardLink("OUT.TXT", "IN.TXT")}, "in.txt",
             "out.txt"),
};

// Kept apart from Reverse because its rows state the whole directory instead of one input and one
// output.
class Names : public ::testing::TestWithParam<NameRow> {};

// Fills in what is known only once the scratch directory exists. For a directory /tmp/abc,
// "c:{dir}/in.txt" becomes "c:/tmp/abc/in.txt" and "..\\{name}\\in.txt" becomes "..\\abc\\in.txt".
// Text without markers comes back unchanged.
std::string Substituted(std::string text, const ScratchDirectory& dir) {
  // Relies on the path not ending in a separator, since filename() would then be empty.
  const std::string name = fs::path(dir.path()).filename().string();
  // The first element spells out the pair type, and the second, a bare braced list, takes its type
  // from it.
  for (const auto& [marker, value] : {std::pair<std::string, std::string>{"{dir}", dir.path()}, {"{name}", name}}) {
    // The search goes on behind the inserted value, so a value that itself contained the marker
    // could not make the loop run forever.
    for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + value.size())) {
      text.replace(at, marker.size(), value);
    }
  }
  return text;
}

// Follows the same steps as the test for Reverse, but takes the expected directory from the row as
// it stands. The directory must be created before the arguments are built, because they may
// contain its path.
TEST_P(Names, OpenAndCreate) {
  const NameRow& row = GetParam();
  ScratchDirectory dir;
  Lay(dir, row.before);
  std::vector<std::string> arguments;
  for (const std::string& argument : row.arguments) arguments.push_back(Substituted(argument, dir));

  const ProgramResult result = RunProgramIn(dir.path(), "korvelrv", arguments);

  EXPECT_EQ(result.status, row.status);
  // Needs no substitution: the reports on standard output carry no file names, so the rows have no
  // markers there.
  EXPECT_EQ(Masked(result.output), row.console);
  // Standard error repeats the words as the program received them, so the expected text goes
  // through the same substitution as the arguments.
  EXPECT_EQ(result.errors, Substituted(row.errors, dir));
  // The expected tree includes links, so a run that replaced a link by a regular file fails even
  // if the bytes are right.
  EXPECT_EQ(Snapshot(dir.path()), TreeOf(row.after));
}

// The same rule as RowName(), for the other row type: names within one table must stay different
// once punctuation has become underscores.
std::string NameRowName(const ::testing::TestParamInfo<NameRow>& info) {
  std::string name = info.param.name;
  // As in RowName(), the cast keeps negative char values away from isalnum().
  std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
  return name;
}

INSTANTIATE_TEST_SUITE_P(Case, Names, ::testing::ValuesIn(CaseRows), NameRowName);
INSTANTIATE_TEST_SUITE_P(Paths, Names, ::testing::ValuesIn(PathRows), NameRowName);
INSTANTIATE_TEST_SUITE_P(LinuxNames, Names, ::testing::ValuesIn(LinuxNameRows), NameRowName);
INSTANTIATE_TEST_SUITE_P(RefusedNames, Names, ::testing::ValuesIn(RefusedNameRows), NameRowName);
// The prefix may share its name with the function SameFile(), since the macro pastes it into
// longer identifiers.
INSTANTIATE_TEST_SUITE_P(SameFile, Names, ::testing::ValuesIn(SameFileRows), NameRowName);

// ---- An input that is a pipe -------------------------------------------------------

// /dev/stdin on a FIFO opens the FIFO once more, the ordinary way, and that
// open cannot be read by position either: the run copies what comes up to the
// FIFO's end and reverses it, replacing the old output. The end comes when no
// writer is left, so the test's writer stays until the run reads through its
// own open of /dev/stdin.
TEST(PipeInput, StandardInputFromAFifoIsReversed) {
  ScratchDirectory dir;
  const std::string fifo = dir.PathOf("FIFO");
  // Nothing below makes sense without the FIFO, so a failure here ends the test.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  // Stored in capitals while the run is given "out.txt", so the result must land in this file and
  // not in a new one.
  dir.Write("OUT.TXT", "yesterday\r\n");
  // Writing to a FIFO whose readers have gone raises SIGPIPE, which by default ends the writing
  // process, here the test program. This object therefore has to exist before the write below.
  const IgnoreBrokenPipes ignore;
  RunSettings settings;
  settings.stdinFile = fifo;
  // Starts the run without waiting for its result, because the test has to feed it. An ordinary
  // open of a FIFO for reading waits for a writer and one for writing waits for a reader, so both
  // sides must be under way at once.
  ProgramRun run(dir.path(), {ProgramPath("korvelrv"), "/dev/stdin", "out.txt"}, settings);
  const int writer = OpenFifoWriter(fifo);
  // Without a writer there is nothing to feed the run with, so the test stops here.
  ASSERT_GE(writer, 0) << "the run did not open the FIFO as its standard input";
  const std::string bytes = "ab\r\ncd\r\n";
  // The 8 bytes fit into the pipe's buffer, so the write completes even if the run has not read
  // yet.
  EXPECT_EQ(write(writer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  // Must come before close(): once the last writer has gone, an open of the FIFO for reading would
  // wait for a new writer that does not come.
  EXPECT_TRUE(WaitUntilBlockedIn(run.pid(), {SYS_read, STDIN_FILENO, true})) << "the run does not read the FIFO through /dev/stdin";
  // Closing the last writer gives the run its end of input. It must happen before Finish(), or the
  // test would wait for a run that is itself waiting for more bytes.
  close(writer);
  const ProgramResult result = run.Finish();

  EXPECT_EQ(result.output, "");
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(result.status, Fine);
  // Written as a Tree because Entry has no kind for a FIFO. The outer parentheses keep the commas
  // inside the braces from being taken as separators of macro arguments.
  EXPECT_EQ(Snapshot(dir.path()), (Tree{{"FIFO", "other"}, {"OUT.TXT", "file:cd\r\nab\r\n"}}));
}

// ---- The place of a failure --------------------------------------------------------

ProgramResult RunOnLog(const std::vector<std::string>& arguments) {
  // A new directory for each call, so an output made by one run cannot affect the next and equal
  // arguments meet equal conditions.
  ScratchDirectory dir;
  dir.Write("IN.TXT", FiveLines);
  return RunProgramIn(dir.path(), "korvelrv", arguments);
}

// Each failing call of the main flow has its own place, the same in every run.
TEST(FailurePlace, TellsTheFailingCallsApartAndStaysTheSame) {
  // The first of three failures in different steps: opening the input, opening the output, and
  // rounding the limit.
  const std::string atInput = PlaceOf(RunOnLog({"missing.txt", "out.txt"}).output);
  const std::string atOutput = PlaceOf(RunOnLog({"in.txt", "nodir\\out.txt"}).output);
  // 40000 is read without trouble as a number and fails only when it is rounded to a 16-bit one.
  const std::string atRounding = PlaceOf(RunOnLog({"in.txt", "out.txt", "40000"}).output);
  // PlaceOf() gives "" when the output is not exactly one report, and two such results would
  // compare equal below, so empty places end the test first.
  ASSERT_NE(atInput, "");
  ASSERT_NE(atOutput, "");
  ASSERT_NE(atRounding, "");
  // Three places make three pairs, and each pair is checked.
  EXPECT_NE(atInput, atOutput);
  EXPECT_NE(atInput, atRounding);
  EXPECT_NE(atOutput, atRounding);

  // The same call again, and the same call failing for another reason.
  EXPECT_EQ(PlaceOf(RunOnLog({"missing.txt", "out.txt"}).output), atInput);
  // A refused name instead of a missing file gives another message from the same call, so the
  // place must not move.
  EXPECT_EQ(PlaceOf(RunOnLog({"a*b", "out.txt"}).output), atInput);
  EXPECT_EQ(PlaceOf(RunOnLog({"in.txt", "nodir\\out.txt"}).output), atOutput);
  // Naming the input as the output is noticed when the output is opened, hence the same place as
  // for a missing directory.
  EXPECT_EQ(PlaceOf(RunOnLog({"in.txt", "in.txt"}).output), atOutput);
  EXPECT_EQ(PlaceOf(RunOnLog({"in.txt", "out.txt", "40000"}).output), atRounding);
}

// The record limit is read by one call and rounded by the next: a failure
// in reading it (a refused suffix, a value past any double) and a failure in
// rounding it are two places.
TEST(FailurePlace, ReadingAndRoundingTheLimitAreTwoCalls) {
  // The suffix is refused while the text is being read, before there is a number to round.
  const std::string atReading = PlaceOf(RunOnLog({"in.txt", "out.txt", "1.5%"}).output);
  const std::string atRounding = PlaceOf(RunOnLog({"in.txt", "out.txt", "40000"}).output);
  ASSERT_NE(atReading, "");
  ASSERT_NE(atRounding, "");
  // This run reports "Overflow" just as 40000 does; only the place tells that it failed in reading
  // and not in rounding.
  EXPECT_EQ(PlaceOf(RunOnLog({"in.txt", "out.txt", "1e400"}).output), atReading);
  EXPECT_NE(atReading, atRounding);
}

// ---- A large input ---------------------------------------------------------------

// A log of some megabytes: 40000 lines of 0 to 254 bytes of every value but
// LF (so CRs inside lines), ended by CR LF or a bare LF, with an end-of-file
// mark after the last line. More lines than a 16-bit count holds, and lines
// across every boundary of whatever blocks the input is read in.
class LargeInput : public ::testing::Test {
 protected:
  // Runs once before the tests of this fixture, so that they share one set of lines. A test that
  // wants other lines works on a copy.
  static void SetUpTestSuite() {
    // The seed is fixed so that a failure can be repeated. A standard library with other
    // distributions may produce other lines, but the expected output is built from the same lines
    // and still fits.
    std::mt19937 generator(20240614);
    // Both ends are included: 0 gives empty lines, and 254 is the longest line that does not stop
    // a run.
    std::uniform_int_distribution<int> length(0, 254);
    std::uniform_int_distribution<int> byte(0, 255);
    // Needed when the suite is repeated in one process, because the static vector would still hold
    // the lines of the previous round.
    lines_.clear();
    for (int n = 0; n < 40000; ++n) {
      std::string line(static_cast<std::size_t>(length(generator)), ' ');
      for (char& c : line) {
        // Draws again until the byte is not LF, which would split the line in two. Byte 26 may
        // stay, even as a line's last byte, since a line end follows it and so it is data.
        do c = static_cast<char>(byte(generator));
        while (c == '\n');
      }
      // The lowest bit of one more draw picks the line end, so both kinds are mixed throughout the
      // file.
      const bool bareLf = (generator() & 1) != 0;
      // Before a bare LF a last CR would be taken as the line end.
      if (bareLf && !line.empty() && line.back() == '\r') line.back() = '.';
      lines_.push_back({line, bareLf ? "\n" : "\r\n"});
    }
  }

  // The line end is kept apart from the bytes because the output replaces it with CR LF, whatever
  // it was.
  struct InputLine {
    std::string bytes;
    std::string end;
  };

  // Joins the lines as they are stored and adds one byte 26, which must not show up in the output.
  static std::string Input(const std::vector<InputLine>& lines) {
    std::string input;
    for (const InputLine& line : lines) input += line.bytes + line.end;
    return input + "\x1a";
  }

  // The newest `count` lines of `lines`, newest first, each ended with CR LF.
  static std::string Newest(const std::vector<InputLine>& lines, std::size_t count) {
    std::string output;
    // Counts back from the last line: with three lines and a count of 2 it takes the indexes 2 and
    // 1. The test against size() comes before the unsigned subtraction is used, so a count above
    // the number of lines gives them all without wrapping.
    for (std::size_t k = 0; k < count && k < lines.size(); ++k) output += Line(lines[lines.size() - 1 - k].bytes);
    return output;
  }

  // Static because GoogleTest makes a new fixture object for each test, while the lines are to be
  // generated once.
  static std::vector<InputLine> lines_;
};

std::vector<LargeInput::InputLine> LargeInput::lines_;

TEST_F(LargeInput, ReversesExactly) {
  ScratchDirectory dir;
  const std::string input = Input(lines_);
  // Guards the generator: 40000 lines of 127 bytes on average are about 5 million bytes, so a
  // result below 4 million means that the input is no longer the large one this test is for.
  ASSERT_GT(input.size(), 4'000'000u);
  dir.Write("BIG.LOG", input);
  // BIG.LOG is found without regard to case, and the new output keeps the small letters as typed,
  // which is why it is read back as "big.rev".
  const ProgramResult result = RunProgramIn(dir.path(), "korvelrv", {"big.log", "big.rev"});
  EXPECT_EQ(result.status, Fine);
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(result.errors, "");
  const std::string output = dir.Read("big.rev");
  // The sizes are compared first because a difference in length gives a short, readable message.
  EXPECT_EQ(output.size(), Newest(lines_, lines_.size()).size());
  // EXPECT_TRUE on the comparison instead of EXPECT_EQ, so that a failure does not print megabytes
  // of random bytes.
  EXPECT_TRUE(output == Newest(lines_, lines_.size())) << "the reversed log differs";
  EXPECT_TRUE(dir.Read("BIG.LOG") == input) << "the input was changed";
}

TEST_F(LargeInput, RecordLimitOfTheLargestCount) {
  ScratchDirectory dir;
  dir.Write("BIG.LOG", Input(lines_));
  // 32767 is the largest signed 16-bit number. The input has more lines than that, so the limit
  // really cuts: the oldest 7233 lines stay out.
  const ProgramResult result = RunProgramIn(dir.path(), "korvelrv", {"big.log", "big.rev", "32767"});
  EXPECT_EQ(result.status, Fine);
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(result.errors, "");
  EXPECT_TRUE(dir.Read("big.rev") == Newest(lines_, 32767)) << "the newest 32767 lines differ";
}

// A line of 255 bytes deep inside: the lines after it come out, newest first,
// and the run stops there.
TEST_F(LargeInput, StopsAtALongLineDeepInside) {
  // A copy, because the other tests share lines_ and expect it without a long line.
  std::vector<InputLine> lines = lines_;
  const std::size_t longLine = 12345;
  // One byte more than a line may have, with its line end not counted. The index is from 0, so
  // 12345 lines stand before this one.
  lines[longLine] = {std::string(255, 'L'), "\r\n"};
  ScratchDirectory dir;
  dir.Write("BIG.LOG", Input(lines));
  const ProgramResult result = RunProgramIn(dir.path(), "korvelrv", {"big.log", "big.rev"});
  EXPECT_EQ(result.status, RecordLengthStop);
  EXPECT_EQ(result.output, LongRecordStop);
  EXPECT_EQ(result.errors, "korvelrv: big.log: line longer than 254 bytes\n");
  // 40000 - 1 - 12345 = 27654 lines follow the long one; taking that many from the end stops at
  // index 12346, directly behind it.
  EXPECT_TRUE(dir.Read("big.rev") == Newest(lines, lines.size() - 1 - longLine))
      << "the lines after the long line differ";
}

}  // namespace
