// Reading a file of arbitrary bytes line by line.
//
// The first input byte chooses the buffer of the channel, 1 to 64 bytes, so
// that line ends, runs of LFs and byte 26 fall on every side of a block edge,
// and how the file is read; the other bytes are the file. Read with AtEnd and
// ReadLineView until the end, as texts of the store or as views, the lines
// must be the ones that ReferenceLines reads from the same bytes one at a time,
// and after the last line ReadLineView must raise "Input past end of file".
// Read with ReadLineHolding(.., "on", "off") (then a buffer of 64 is the
// default buffer, read past in bulk), the lines given must be those it
// promises, among the lines of ReferenceLines: every one holding "on"; every
// one holding "off" and not "on" that no other such line follows before the
// next line holding "on"; none holding neither; all in their order.
//
// The file lives in a directory of its own under $TMPDIR (or /tmp), made at the
// first input and removed at exit.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "shared/closing.h"
#include "shared/errors.h"
#include "shared/line_reader.h"
#include "shared/opening.h"
#include "shared/texts.h"

namespace {

constexpr char CR = 13;
constexpr char LF = 10;
constexpr char NUL = 0;
constexpr char EndOfData = 26;
constexpr int LargestBuffer = 64;

// The lines of a file by the rules of the line reader, one byte at a time:
// - a CR ends a line, and a LF right after it belongs to that line end;
// - a LF is data, and so are the LFs right after it and one CR right after
//   that run;
// - a NUL is dropped;
// - a byte 26 ends the data;
// - the bytes after the last line end, if any, are one more line.
std::vector<std::string> ReferenceLines(std::string_view file) {
  const std::string_view data = file.substr(0, file.find(EndOfData));
  std::vector<std::string> lines;
  std::size_t next = 0;  // index of the next byte not yet taken
  while (next < data.size()) {
    std::string line;
    bool lineEnded = false;
    while (next < data.size() && !lineEnded) {
      const char c = data[next++];
      if (c == CR) {
        if (next < data.size() && data[next] == LF) ++next;
        lineEnded = true;
      } else if (c == LF) {
        line += LF;
        while (next < data.size() && data[next] == LF) line += data[next++];
        if (next < data.size() && data[next] == CR) line += data[next++];
      } else if (c != NUL) {
        line += c;
      }
    }
    lines.push_back(line);
  }
  return lines;
}

struct ScratchFile {
  std::string directory;
  std::string path;
  ScratchFile() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/korvelfuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror("fuzz_line_reader: mkdtemp");
      std::abort();
    }
    directory = pattern;
    path = directory + "/LINES.TXT";  // in capitals: the library capitalises names
  }
  ~ScratchFile() {
    unlink(path.c_str());
    rmdir(directory.c_str());
  }
  void Write(std::string_view bytes) const {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || std::fclose(file) != 0) {
      std::perror("fuzz_line_reader: writing the input file");
      std::abort();
    }
  }
};

const ScratchFile& Scratch() {
  static const ScratchFile scratch;
  return scratch;
}

// The lines the library reads; false when it gave up with "Out of string
// space" or "Illegal function call", the two errors a huge line may raise.
bool LibraryLines(const std::string& path, std::int16_t bufferSize, bool asViews, std::vector<std::string>& lines,
                  std::string_view input) {
  try {
    OpenChannel(path, 1, bufferSize, SequentialInput);
    while (!AtEnd(1)) {
      if (asViews) {
        lines.emplace_back(ReadLineView(1));
      } else {
        const Text line(ReadLineView(1));
        lines.emplace_back(line.view());
      }
      // Each line takes at least one byte of the file: more lines than bytes
      // means the reader has stopped moving.
      Require(lines.size() <= input.size(), "each line takes at least one byte", input);
    }
    try {
      ReadLineView(1);
      Broken("ReadLineView after AtEnd raises an error", input);
    } catch (const RunTimeError& error) {
      Require(error.code == InputPastEndOfFile, "ReadLineView after AtEnd raises Input past end of file", input);
    }
    Require(AtEnd(1), "AtEnd stays true after the end", input);
  } catch (const RunTimeError& error) {
    CloseAllChannels();
    if (error.code == OutOfStringSpace || error.code == IllegalFunctionCall) return false;
    std::fprintf(stderr, "\nrun-time error %d\n", error.code);
    Broken("reading a disk file raises no other error", input);
  }
  CloseAllChannels();
  return true;
}

constexpr LineMark Marked = "on";
constexpr LineMark Kept = "off";

bool Holds(std::string_view line, std::string_view mark) { return line.find(mark) != std::string_view::npos; }

// The lines ReadLineHolding gives; false when it gave up as LibraryLines may.
bool LinesHolding(const std::string& path, std::int16_t recordLength, std::vector<std::string>& given,
                  std::string_view input) {
  try {
    OpenChannel(path, 1, recordLength, SequentialInput);
    while (const std::optional<std::string_view> line = ReadLineHolding(1, Marked, Kept)) {
      given.emplace_back(*line);
      Require(given.size() <= input.size(), "each line given takes at least one byte", input);
    }
    Require(!ReadLineHolding(1, Marked, Kept) && AtEnd(1), "nothing is left after the last line given", input);
  } catch (const RunTimeError& error) {
    CloseAllChannels();
    if (error.code == OutOfStringSpace || error.code == IllegalFunctionCall) return false;
    std::fprintf(stderr, "\nrun-time error %d\n", error.code);
    Broken("reading a disk file for marked lines raises no other error", input);
  }
  CloseAllChannels();
  return true;
}

// Matches the lines given with the lines of the file from the end, where
// each stretch before a line holding the mark ends with the kept line that
// must be given: a line that may be left out then never takes the place of an
// equal one that must not.
void CheckLinesGiven(const std::vector<std::string>& lines, const std::vector<std::string>& given,
                     std::string_view input) {
  for (const std::string& line : given) {
    Require(Holds(line, Marked.bytes()) || Holds(line, Kept.bytes()), "no line holding neither mark is given", input);
  }
  bool keptFollows = false;  // a line holding the kept mark follows, before the next holding the mark
  std::size_t unmatched = given.size();
  for (std::size_t i = lines.size(); i-- > 0;) {
    const bool marked = Holds(lines[i], Marked.bytes());
    const bool kept = !marked && Holds(lines[i], Kept.bytes());
    const bool isGiven = unmatched > 0 && given[unmatched - 1] == lines[i];
    if ((marked || (kept && !keptFollows)) && !isGiven) {
      std::fprintf(stderr, "\nline %zu of %zu (%zu bytes) not given\n", i + 1, lines.size(), lines[i].size());
      Broken("every line holding the mark, and the last holding the kept mark before it, is given", input);
    }
    if (isGiven && (marked || kept)) --unmatched;
    if (marked) keptFollows = false;
    if (kept) keptFollows = true;
  }
  Require(unmatched == 0, "the lines given are lines of the file in their order", input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto bufferSize = static_cast<std::int16_t>(1 + data[0] % LargestBuffer);
  const bool asViews = data[0] >= 128;
  const bool holding = (data[0] & 64) != 0;
  const std::string_view file = input.substr(1);

  Scratch().Write(file);
  if (holding) {
    std::vector<std::string> given;
    const std::int16_t recordLength = bufferSize == LargestBuffer ? DefaultRecordLength : bufferSize;
    if (LinesHolding(Scratch().path, recordLength, given, input)) CheckLinesGiven(ReferenceLines(file), given, input);
    return 0;
  }
  std::vector<std::string> lines;
  if (!LibraryLines(Scratch().path, bufferSize, asViews, lines, input)) return 0;

  const std::vector<std::string> expected = ReferenceLines(file);
  if (lines != expected) {
    std::fprintf(stderr, "\nbuffer of %d bytes, %s: %zu lines read, %zu expected\n", bufferSize,
                 asViews ? "views" : "texts", lines.size(), expected.size());
    for (std::size_t i = 0; i < lines.size() || i < expected.size(); ++i) {
      const bool same = i < lines.size() && i < expected.size() && lines[i] == expected[i];
      std::fprintf(stderr, "line %zu: %s (%zu bytes read, %zu expected)\n", i + 1, same ? "same" : "DIFFERS",
                   i < lines.size() ? lines[i].size() : 0, i < expected.size() ? expected[i].size() : 0);
    }
    Broken("the lines are those of the reference reader", input);
  }
  return 0;
}
