// The channel layer on real files: reading a disk name, opening, print
// statements on files and on the Console, closing, and reading by position.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/library.h"
#include "tests/fake_platform.h"
#include "tests/program_runner.h"
#include "tests/raised_code.h"
#include "tests/library_test.h"

namespace {

constexpr std::int16_t In = 1;
constexpr std::int16_t Out = 2;

// The error an action raises, as "message (code)"; empty when it raises none.
std::string FailureOf(const std::function<void()>& action) {
  const int code = CodeRaisedBy(action);
  if (code == 0) return "";
  return std::string(ErrorMessage(static_cast<std::int16_t>(code))) + " (" + std::to_string(code) + ")";
}

// A name with its control bytes spelled out by value (<9>), for the trace of a failing row.
std::string Visible(const std::string& name) {
  std::string shown = "\"";
  for (const char c : name) {
    shown += static_cast<unsigned char>(c) < 32 ? "<" + std::to_string(static_cast<int>(c)) + ">" : std::string(1, c);
  }
  return shown + "\"";
}

std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// "C:" and the working directory with backslashes: how the current directory
// of drive C starts a FullPath.
std::string CurrentDirectoryAsFullPath() {
  std::string path = "C:" + std::filesystem::current_path().string();
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

class ChannelsTest : public LibraryTest {
 protected:
  // Runs the items as one print statement on a new output file OUT.TXT and
  // returns what the file holds after closing.
  std::string Printed(const std::function<void()>& items) {
    OpenChannel("OUT.TXT", Out, DefaultRecordLength, SequentialOutput);
    SelectOutput(Out);
    items();
    EndPrintStatement();
    CloseChannels({Out});
    return dir_.Read("OUT.TXT");
  }
};

// ---- Integer rendering, items and columns on a file ----------------------

TEST_F(ChannelsTest, IntegerRenderingIsSignDigitsAndOneTrailingBlank) {
  struct Row {
    std::int16_t value;
    std::string bytes;
  };
  const Row rows[] = {
      {0, " 0 "}, {20, " 20 "}, {-5, "-5 "}, {32767, " 32767 "}, {-32768, "-32768 "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    EXPECT_EQ(IntegerRendering(row.value), row.bytes);
    // The tab to column 9 shows that every byte of the rendering counts.
    EXPECT_EQ(Printed([&] {
                WriteInteger(row.value);
                TabToColumn(9);
              }),
              row.bytes + std::string(8 - row.bytes.size(), ' '));
  }
}

TEST_F(ChannelsTest, TextIntegerTextMakeOneLine) {
  EXPECT_EQ(Printed([] {
              WriteText("A");
              WriteInteger(20);
              WriteText("B");
              EndLine();
            }),
            "A 20 B\r\n");
}

TEST_F(ChannelsTest, TabToColumnOnAFile) {
  struct Row {
    const char* name;
    std::string before;  // brings the column where the row needs it
    std::int16_t tab;
    std::string bytes;   // the file, "X" marking where the next item starts
  };
  const std::string ten(10, 'a');
  const std::string twentySix(26, 'a');
  const std::string thirty(30, 'a');
  const Row rows[] = {
      {"27 at column 10", ten, 27, ten + std::string(16, ' ') + "X"},
      {"27 at column 26", twentySix, 27, twentySix + "X"},
      {"27 at column 30", thirty, 27, thirty + "\r\n" + std::string(26, ' ') + "X"},
      {"1 at column 0", "", 1, "X"},
      {"0 at column 0", "", 0, "X"},
      {"-3 at column 0", "", -3, "X"},
      {"-32768 at column 0", "", -32768, "X"},
      {"1 at column 5", "abcde", 1, "abcde\r\nX"},
      {"0 at column 5", "abcde", 0, "abcde\r\nX"},
      {"-3 at column 5", "abcde", -3, "abcde\r\nX"},
      {"300 targets column 44", "", 300, std::string(44, ' ') + "X"},
      {"255 targets column 254", "", 255, std::string(254, ' ') + "X"},
      {"256 targets column 0", "abcde", 256, "abcde\r\nX"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Printed([&] {
                WriteText(row.before);
                TabToColumn(row.tab);
                WriteText("X");
              }),
              row.bytes);
  }
}

TEST_F(ChannelsTest, AFileGetsNoLineBreakItDidNotAskFor) {
  const std::string record(254, 'r');
  EXPECT_EQ(Printed([&] {
              WriteText(record);
              EndLine();
            }),
            record + "\r\n");
  // An item after a long line, and an item longer than 255 bytes, run on.
  const std::string longer(300, 'l');
  EXPECT_EQ(Printed([&] {
              WriteText(record);
              WriteText("abc");
              WriteInteger(-5);
              WriteText(longer);
            }),
            record + "abc-5 " + longer);
}

TEST_F(ChannelsTest, FileColumnCountsPrintableBytesAndOnlyCarriageReturnResetsIt) {
  struct Row {
    const char* name;
    std::string text;
    std::size_t column;  // after the text
  };
  const Row rows[] = {
      {"tab does not move it", "\tAB", 2},
      {"carriage return resets it", "XYZ\rA", 1},
      {"line feed leaves it", "XYZ\nA", 4},
      {"end-of-file byte leaves it", "x\x1a", 1},
      {"other control bytes leave it", "\x01\x0b\x0c\x1f" "ab", 2},
      {"bytes from 128 up count", "\x80\xff", 2},
      {"carriage return then control bytes", "abc\r\n\t", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A tab to column 9 shows the column the file channel counted.
    EXPECT_EQ(Printed([&] {
                WriteText(row.text);
                TabToColumn(9);
              }),
              row.text + std::string(8 - row.column, ' '));
  }
}

TEST_F(ChannelsTest, FileColumnWrapsToZeroAfter255PrintableBytes) {
  // At column 254 a tab to column 255 is already there; at 255 it is past it
  // and ends the line.
  EXPECT_EQ(Printed([] {
              WriteText(std::string(254, 'x'));
              TabToColumn(255);
            }),
            std::string(254, 'x'));
  EXPECT_EQ(Printed([] {
              WriteText(std::string(255, 'x'));
              TabToColumn(255);
            }),
            std::string(255, 'x') + "\r\n" + std::string(254, ' '));
  // The 256th byte brings the column back to 0: a tab to column 3 writes two
  // blanks and no line end.
  EXPECT_EQ(Printed([] {
              WriteText(std::string(255, 'x'));
              WriteText("x");
              TabToColumn(3);
            }),
            std::string(256, 'x') + "  ");
  EXPECT_EQ(Printed([] {
              WriteText(std::string(600, 'y'));  // 600 is 88 past two wraps
              TabToColumn(90);
            }),
            std::string(600, 'y') + " ");
}

TEST_F(ChannelsTest, FileColumnIsKeptAcrossBufferWrites) {
  // The line end takes the buffer to two bytes short of full; the next item
  // crosses into the second buffer.
  EXPECT_EQ(Printed([] {
              WriteText(std::string(DiskBufferSize - 4, 'x'));
              EndLine();
              WriteText("abcdef");
              TabToColumn(10);
              WriteText("X");
            }),
            std::string(DiskBufferSize - 4, 'x') + "\r\nabcdef   X");
  // A carriage return in the last byte of a full buffer.
  EXPECT_EQ(Printed([] {
              WriteText(std::string(DiskBufferSize - 1, 'x') + "\r" + "ab");
              TabToColumn(5);
              WriteText("X");
            }),
            std::string(DiskBufferSize - 1, 'x') + "\rab  X");
}

// PrintLine writes what the four-item statement writes, wherever the buffer
// stands, and leaves the column at the start of the next line.
TEST_F(ChannelsTest, PrintLineIsTheStatementOfTextAndLineEnd) {
  for (std::size_t before = DiskBufferSize - 6; before <= DiskBufferSize + 1; ++before) {
    SCOPED_TRACE(before);
    const std::string text = "line";
    OpenChannel("OUT.TXT", Out, DefaultRecordLength, SequentialOutput);
    SelectOutput(Out);
    WriteText(std::string(before, 'x'));
    EndPrintStatement();
    PrintLine(Out, text);
    SelectOutput(Out);
    TabToColumn(3);
    WriteText("X");
    EndPrintStatement();
    CloseChannels({Out});
    EXPECT_EQ(dir_.Read("OUT.TXT"), std::string(before, 'x') + text + "\r\n  X");
  }
  EXPECT_EQ(CodeRaisedBy([] { PrintLine(Out, "x"); }), BadFileNameOrNumber);
  dir_.Write("IN.TXT", "abc\r\n");
  OpenChannel("IN.TXT", 3, DefaultRecordLength, SequentialInput);
  EXPECT_EQ(CodeRaisedBy([] { PrintLine(3, "x"); }), BadFileMode);
  CloseChannels({3});
}

TEST_F(ChannelsTest, AStatementLeftOpenContinuesOnTheSameLine) {
  OpenChannel("OUT.TXT", Out, DefaultRecordLength, SequentialOutput);
  SelectOutput(Out);
  WriteText("AB");
  EndPrintStatement();
  SelectOutput(Out);
  TabToColumn(5);
  WriteText("C");
  EndLine();
  EndPrintStatement();
  CloseChannels({Out});
  EXPECT_EQ(dir_.Read("OUT.TXT"), "AB  C\r\n");
}

// ---- What reaches an output file -------------------------------------------

TEST_F(ChannelsTest, OutputReplacesAnExistingLongFile) {
  dir_.Write("data.txt", std::string(200000, 'Z') + "\r\n");
  const std::string hundred = std::string(98, 'h') + "\r\n";
  OpenChannel("DATA.TXT", Out, DefaultRecordLength, SequentialOutput);
  SelectOutput(Out);
  WriteText(std::string(98, 'h'));
  EndLine();
  EndPrintStatement();
  CloseChannels({Out});
  EXPECT_EQ(dir_.Read("data.txt"), hundred);
  // The existing file was found ignoring case; no second file appeared.
  EXPECT_EQ(dir_.Names(), std::vector<std::string>{"data.txt"});
}

TEST_F(ChannelsTest, OutputOpenedAndClosedWithNothingWrittenLeavesTheFileEmpty) {
  dir_.Write("data.txt", std::string(70000, 'Z'));
  OpenChannel("data.txt", Out, DefaultRecordLength, SequentialOutput);
  CloseChannels({Out});
  EXPECT_EQ(dir_.Read("data.txt"), "");
}

TEST_F(ChannelsTest, OutputLargerThanTheBufferArrivesWhole) {
  std::string expected;
  const std::string file = Printed([&] {
    for (std::size_t i = 0; expected.size() < 3 * DiskBufferSize + 17; ++i) {
      const std::string piece = std::to_string(i) + std::string(i % 97, '.');
      WriteText(piece);
      EndLine();
      expected += piece + "\r\n";
    }
  });
  EXPECT_EQ(file, expected);
}

TEST_F(ChannelsTest, ARecordLengthSetsASmallBufferThatStillDeliversEverything) {
  OpenChannel("OUT.TXT", Out, 10, SequentialOutput);
  SelectOutput(Out);
  WriteText("0123456789abcdefghijklmnopqrstuvwxyz");
  EndLine();
  WriteText("0123456789abcdefghijklmno");
  TabToColumn(30);
  WriteText("X");
  EndPrintStatement();
  CloseChannels({Out});
  EXPECT_EQ(dir_.Read("OUT.TXT"), "0123456789abcdefghijklmnopqrstuvwxyz\r\n0123456789abcdefghijklmno    X");
}

TEST_F(ChannelsTest, NothingIsAppendedAtClosingNotEvenAnEndOfFileByte) {
  EXPECT_EQ(Printed([] {
              WriteText("last line");
              EndLine();
            }),
            "last line\r\n");
  EXPECT_EQ(Printed([] { WriteText("no line end"); }), "no line end");
  // A byte 26 that the program prints is data like any other.
  EXPECT_EQ(Printed([] { WriteText("x\x1a"); }), "x\x1a");
}

// ---- Opening by mode --------------------------------------------------------

TEST_F(ChannelsTest, AMissingFileByMode) {
  EXPECT_EQ(FailureOf([] { OpenChannel("missing.txt", In, DefaultRecordLength, SequentialInput); }),
            "File not found (53)");
  EXPECT_EQ(FailureOf([] { OpenChannel("missing.txt", In, DefaultRecordLength, ByteAccess); }),
            "File not found (53)");
  EXPECT_TRUE(dir_.Names().empty()) << "a failed open created a file";

  for (const OpenMode mode : {SequentialInput, SequentialOutput, ByteAccess}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(FailureOf([mode] { OpenChannel("NODIR\\X.TXT", In, DefaultRecordLength, mode); }),
              "Path not found (76)");
  }
  EXPECT_TRUE(dir_.Names().empty());

  // Output creates the file under the name as typed.
  OpenChannel("new.txt", Out, DefaultRecordLength, SequentialOutput);
  CloseChannels({Out});
  EXPECT_EQ(dir_.Names(), std::vector<std::string>{"new.txt"});
  EXPECT_EQ(dir_.Read("new.txt"), "");
}

TEST_F(ChannelsTest, InputAndByteAccessOpenAnExistingFileForReadingOnly) {
  dir_.Write("log.txt", "a\r\nb\r\n");
  FakePlatform fake;
  std::vector<FileAccess> asked;
  fake.open = [&asked](const std::string& path, FileAccess access) {
    asked.push_back(access);
    return PosixSystem().Open(path, access);
  };
  OpenChannel("LOG.TXT", In, DefaultRecordLength, ByteAccess);
  OpenChannel("LOG.TXT", 3, DefaultRecordLength, SequentialInput);
  CloseAllChannels();
  EXPECT_EQ(asked, (std::vector<FileAccess>{FileAccess::Read, FileAccess::Read}));
  EXPECT_EQ(dir_.Read("log.txt"), "a\r\nb\r\n");
}

// ---- Reading a disk name ------------------------------------------------------

TEST_F(ChannelsTest, NamesOfOneFileGiveOneFullPath) {
  dir_.Write("log.txt", "x");
  const std::string cwd = CurrentDirectoryAsFullPath();
  const std::string absolute = cwd.substr(2);  // "\tmp\..."
  const std::string forward = std::filesystem::current_path().string();
  const std::string expected = cwd + "\\LOG.TXT";
  const std::string names[] = {
      "log.txt",
      "LOG.TXT",
      ".\\LOG.TXT",
      "./log.txt",
      "C:log.txt",
      "c:LOG.TXT",
      "NOSUCHDIR\\..\\LOG.TXT",  // ".." is taken from the name, not the disk
      "a/b\\..\\../.\\log.txt",
      absolute + "\\log.txt",
      "C:" + absolute + "\\Log.Txt",
      "c:" + forward + "/sub\\../LOG.TXT",
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string failure = FailureOf([&] { OpenChannel(name, In, DefaultRecordLength, SequentialInput); });
    ASSERT_EQ(failure, "");
    const std::string fullPath = FindChannel(In)->fullPath;
    // The working directory's own spelling may be kept or folded to capitals.
    EXPECT_EQ(Upper(fullPath), Upper(expected));
    EXPECT_TRUE(fullPath.starts_with("C:\\")) << fullPath;
    EXPECT_TRUE(fullPath.ends_with("\\LOG.TXT")) << fullPath;
    CloseChannels({In});
  }
  EXPECT_EQ(dir_.Names(), std::vector<std::string>{"log.txt"});
}

TEST_F(ChannelsTest, NamesThatAreAcceptedAsTheyStand) {
  struct Row {
    std::string name;      // created under this name, as typed
    std::string fullPath;  // the end of its FullPath, in capitals
  };
  const Row rows[] = {
      {"a b.txt", "A B.TXT"},                      // a blank is an ordinary character
      {"longfilename", "LONGFILENAME"},            // components are not cut to eight plus three
      {"LongFileName.Text", "LONGFILENAME.TEXT"},
      {"\xe9t\xe9.txt", "\xe9T\xe9.TXT"},          // only a to z are folded; bytes from 128 up stand
      {".hidden", ".HIDDEN"},
      {"...", "..."},
      {"callers.log.1", "CALLERS.LOG.1"},
      {"a+b,c;d=e[1]", "A+B,C;D=E[1]"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(FailureOf([&] { OpenChannel(row.name, Out, DefaultRecordLength, SequentialOutput); }), "");
    const std::string fullPath = FindChannel(Out)->fullPath;
    EXPECT_EQ(Upper(fullPath), Upper(CurrentDirectoryAsFullPath() + "\\" + row.fullPath));
    EXPECT_TRUE(fullPath.ends_with("\\" + row.fullPath)) << fullPath;
    CloseChannels({Out});
    EXPECT_TRUE(dir_.Exists(row.name));
  }
}

TEST_F(ChannelsTest, ComponentsAreFoundIgnoringCaseUnlessThatIsAmbiguous) {
  std::filesystem::create_directory(dir_.PathOf("sub"));
  dir_.Write("sub/inner.txt", "inner\r\n");
  OpenChannel("Sub\\Inner.Txt", In, DefaultRecordLength, SequentialInput);
  CloseChannels({In});
  OpenChannel("SUB\\New.txt", Out, DefaultRecordLength, SequentialOutput);
  CloseChannels({Out});
  EXPECT_TRUE(dir_.Exists("sub/New.txt"));

  // An entry of exactly the name typed is taken before the ones that differ in case.
  dir_.Write("LOG.TXT", "capitals");
  dir_.Write("log.txt", "small");
  OpenChannel("log.txt", In, DefaultRecordLength, ByteAccess);
  EXPECT_EQ(ReadByteAt(In, 1), 's');
  CloseChannels({In});
  OpenChannel("LOG.TXT", In, DefaultRecordLength, ByteAccess);
  EXPECT_EQ(ReadByteAt(In, 1), 'c');
  CloseChannels({In});

  dir_.Write("Two.txt", "a");
  dir_.Write("two.TXT", "b");
  std::filesystem::create_directory(dir_.PathOf("Dir"));
  std::filesystem::create_directory(dir_.PathOf("dir"));
  for (const OpenMode mode : {SequentialInput, SequentialOutput, ByteAccess}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(FailureOf([mode] { OpenChannel("TWO.txt", Out, DefaultRecordLength, mode); }), "Bad file name (64)");
    EXPECT_EQ(FailureOf([mode] { OpenChannel("DIR\\x.txt", Out, DefaultRecordLength, mode); }),
              "Bad file name (64)");
  }
  EXPECT_FALSE(dir_.Exists("TWO.txt"));
  EXPECT_TRUE(std::filesystem::is_empty(dir_.PathOf("Dir")));
  EXPECT_TRUE(std::filesystem::is_empty(dir_.PathOf("dir")));
  EXPECT_EQ(dir_.Read("Two.txt"), "a");
  EXPECT_EQ(dir_.Read("two.TXT"), "b");
}

TEST_F(ChannelsTest, RefusedDiskNames) {
  // One ".." more than the working directory is deep.
  const auto depth = std::count(dir_.path().begin(), dir_.path().end(), '/');
  std::string pastRootFromHere;
  for (auto i = depth; i >= 0; --i) pastRootFromHere += "..\\";
  pastRootFromHere += "X.TXT";

  struct Row {
    std::string name;
    std::string failure;
  };
  std::vector<Row> rows = {
      {"\\..\\X.TXT", "Bad file name (64)"},
      {"C:\\..\\X.TXT", "Bad file name (64)"},
      {"/A/../../X.TXT", "Bad file name (64)"},
      {pastRootFromHere, "Bad file name (64)"},
      {std::string(MaxNameComponent + 1, 'N'), "Bad file name (64)"},
      {"", "Bad file name or number (52)"},
      {"D:X.TXT", "Device unavailable (68)"},
      {"d:\\X.TXT", "Device unavailable (68)"},
      {"A:", "Device unavailable (68)"},
  };
  // Each refused character, given by its byte value, anywhere in a name.
  for (const int c : {34, 58, 60, 62, 124, int{'*'}, int{'?'}, 0, 1, 9, 10, 13, 31}) {
    rows.push_back({"AB" + std::string(1, static_cast<char>(c)) + "C.TXT", "Bad file name (64)"});
  }
  rows.push_back({"SUB\\A*B", "Bad file name (64)"});
  rows.push_back({"CON:", "Bad file name (64)"});  // no device word: the colon is refused

  for (const Row& row : rows) {
    SCOPED_TRACE(Visible(row.name));
    EXPECT_EQ(FailureOf([&] { OpenChannel(row.name, Out, DefaultRecordLength, SequentialOutput); }), row.failure);
    EXPECT_EQ(FindChannel(Out), nullptr);
  }
  EXPECT_TRUE(dir_.Names().empty()) << "a refused name created a file";
}

// A path as long as the system takes is accepted, one character more is not.
TEST_F(ChannelsTest, APathOfTheSystemsLongestIsAccepted) {
  // Directories of 200 characters below the working directory, then a file
  // name that fills the path up to the limit.
  const std::size_t start = CurrentDirectoryAsFullPath().size();
  std::string directories;
  while (MaxFullPath - start - directories.size() - 1 > 250) directories += std::string(200, 'D') + "/";
  std::filesystem::create_directories(dir_.PathOf(directories));
  const std::string fits = directories + std::string(MaxFullPath - start - directories.size() - 1, 'N');
  ASSERT_LE(fits.size() - directories.size(), MaxNameComponent);

  EXPECT_EQ(FailureOf([&] { OpenChannel(fits + "N", Out, DefaultRecordLength, SequentialOutput); }),
            "Bad file name (64)");
  ASSERT_EQ(FailureOf([&] { OpenChannel(fits, Out, DefaultRecordLength, SequentialOutput); }), "");
  EXPECT_EQ(FindChannel(Out)->fullPath.size(), MaxFullPath);
  CloseChannels({Out});
  EXPECT_TRUE(dir_.Exists(fits));

  // The limit is on the FullPath, not on the name that spells it.
  const std::string roundabout = "SUB\\..\\" + fits;
  ASSERT_EQ(FailureOf([&] { OpenChannel(roundabout, In, DefaultRecordLength, SequentialInput); }), "");
  EXPECT_EQ(FindChannel(In)->fullPath.size(), MaxFullPath);
}

// ---- The opening checks -------------------------------------------------------

TEST_F(ChannelsTest, OpeningChecksInOrder) {
  dir_.Write("log.txt", "x");
  OpenChannel("log.txt", In, DefaultRecordLength, SequentialInput);
  struct Row {
    const char* what;
    std::string name;
    std::int16_t number;
    std::int16_t recordLength;
    std::string failure;
  };
  const Row rows[] = {
      {"channel 0", "NEW.TXT", 0, DefaultRecordLength, "Bad file name or number (52)"},
      {"channel 256", "NEW.TXT", 256, DefaultRecordLength, "Bad file name or number (52)"},
      {"channel open", "NEW.TXT", In, DefaultRecordLength, "File already open (55)"},
      {"record length 0", "NEW.TXT", Out, 0, "Illegal function call (5)"},
      {"record length -2", "NEW.TXT", Out, -2, "Illegal function call (5)"},
      {"record length -32768", "NEW.TXT", Out, -32768, "Illegal function call (5)"},
      // The name is read before the number, the number before the record length.
      {"bad name on channel 0", "A*.TXT", 0, 0, "Bad file name (64)"},
      {"bad name on an open channel", "A*.TXT", In, DefaultRecordLength, "Bad file name (64)"},
      {"other drive on channel 256", "D:NEW.TXT", 256, DefaultRecordLength, "Device unavailable (68)"},
      {"channel 0 and record length 0", "NEW.TXT", 0, 0, "Bad file name or number (52)"},
      {"channel open and record length 0", "NEW.TXT", In, 0, "File already open (55)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(FailureOf([&] { OpenChannel(row.name, row.number, row.recordLength, SequentialOutput); }),
              row.failure);
  }
  // None of the refused opens reached the disk or disturbed channel 1.
  EXPECT_EQ(dir_.Names(), std::vector<std::string>{"log.txt"});
  ASSERT_NE(FindChannel(In), nullptr);
  EXPECT_EQ(FindChannel(In)->mode, SequentialInput);
  EXPECT_EQ(FindChannel(Out), nullptr);
}

TEST_F(ChannelsTest, OutputOfAFileOpenOnAnotherChannelIsRefused) {
  dir_.Write("log.txt", "keep\r\n");
  std::filesystem::create_symlink("log.txt", dir_.PathOf("link.txt"));
  OpenChannel("log.txt", In, DefaultRecordLength, ByteAccess);
  for (const std::string name : {"LOG.TXT", ".\\log.txt", "C:LOG.TXT", "SUB\\..\\LOG.TXT", "link.txt"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(FailureOf([&] { OpenChannel(name, Out, DefaultRecordLength, SequentialOutput); }),
              "File already open (55)");
  }
  CloseAllChannels();
  EXPECT_EQ(dir_.Read("log.txt"), "keep\r\n");
}

// ---- Selecting and printing ---------------------------------------------------

TEST_F(ChannelsTest, SelectOutputRefusals) {
  dir_.Write("log.txt", "x");
  OpenChannel("log.txt", In, DefaultRecordLength, SequentialInput);
  EXPECT_EQ(FailureOf([] { SelectOutput(7); }), "Bad file name or number (52)");
  EXPECT_EQ(FailureOf([] { SelectOutput(0); }), "Bad file name or number (52)");
  EXPECT_EQ(FailureOf([] { SelectOutput(256); }), "Bad file name or number (52)");
  EXPECT_EQ(FailureOf([] { SelectOutput(In); }), "Bad file mode (54)");
}

TEST_F(ChannelsTest, PrintingToAByteAccessChannelIsRefused) {
  dir_.Write("log.txt", "abc");
  OpenChannel("log.txt", In, DefaultRecordLength, ByteAccess);
  const std::function<void()> items[] = {
      [] { WriteText("A"); },
      [] { WriteInteger(1); },
      [] { EndLine(); },
      [] { TabToColumn(5); },
  };
  for (const auto& item : items) {
    ASSERT_EQ(FailureOf([] { SelectOutput(In); }), "");
    EXPECT_EQ(FailureOf(item), "Bad file mode (54)");
    EndPrintStatement();
  }
  CloseChannels({In});
  EXPECT_EQ(dir_.Read("log.txt"), "abc");
}

// ---- Closing ------------------------------------------------------------------

TEST_F(ChannelsTest, ClosingAChannelThatIsNotOpenDoesNothing) {
  OpenChannel("OUT.TXT", Out, DefaultRecordLength, SequentialOutput);
  EXPECT_EQ(FailureOf([] { CloseChannels({7}); }), "");
  EXPECT_EQ(FailureOf([] { CloseChannels({255, 1}); }), "");
  EXPECT_NE(FindChannel(Out), nullptr);

  CloseChannels({7, Out});
  EXPECT_EQ(FindChannel(Out), nullptr);
  EXPECT_EQ(FailureOf([] { CloseChannels({Out}); }), "");
  // The number is free again.
  OpenChannel("OUT.TXT", Out, DefaultRecordLength, SequentialOutput);
  EXPECT_NE(FindChannel(Out), nullptr);
}

TEST_F(ChannelsTest, AnEmptyListClosesEveryChannel) {
  dir_.Write("log.txt", "x");
  OpenChannel("log.txt", In, DefaultRecordLength, ByteAccess);
  OpenChannel("OUT.TXT", Out, DefaultRecordLength, SequentialOutput);
  SelectOutput(Out);
  WriteText("kept");
  EndPrintStatement();
  CloseChannels({});
  EXPECT_EQ(FindChannel(In), nullptr);
  EXPECT_EQ(FindChannel(Out), nullptr);
  EXPECT_EQ(dir_.Read("OUT.TXT"), "kept");
}

// ---- Reading by position ------------------------------------------------------

TEST_F(ChannelsTest, ReadByteAtCountsFromOneAndGivesZeroPastTheEnd) {
  dir_.Write("log.txt", "abc");
  OpenChannel("log.txt", In, DefaultRecordLength, ByteAccess);
  EXPECT_EQ(FileLength(In), 3);
  EXPECT_EQ(FailureOf([] { ReadByteAt(In, 0); }), "Bad record number (63)");
  EXPECT_EQ(FailureOf([] { ReadByteAt(In, -1); }), "Bad record number (63)");
  EXPECT_EQ(ReadByteAt(In, 1), 'a');
  EXPECT_EQ(ReadByteAt(In, 3), 'c');
  EXPECT_EQ(ReadByteAt(In, 4), 0);
  EXPECT_EQ(ReadByteAt(In, 1000000), 0);
  EXPECT_EQ(ReadByteAt(In, 2), 'b');
}

// ---- Character devices of the system ----------------------------------------------

// A device other than a terminal takes full buffers, like a disk file: a few
// writes for thousands of lines, and not a byte 26 among them.
TEST_F(ChannelsTest, ADeviceOfTheSystemIsWrittenAFullBufferAtATime) {
  FakePlatform fake;
  std::vector<std::size_t> writes;
  fake.write = [&writes](Handle handle, const char* bytes, std::size_t size) {
    writes.push_back(size);
    return PosixSystem().Write(handle, bytes, size);
  };
  OpenChannel("/dev/null", Out, DefaultRecordLength, SequentialOutput);
  const std::string line(38, 'x');
  constexpr int Lines = 20000;
  for (int i = 0; i < Lines; ++i) PrintLine(Out, line);
  SelectOutput(Out);
  WriteText("end\x1a");
  EndPrintStatement();
  CloseChannels({Out});
  const std::size_t total = Lines * (line.size() + 2) + 3;  // the byte 26 does not count
  EXPECT_EQ(writes.size(), (total + DiskBufferSize - 1) / DiskBufferSize);
  std::size_t written = 0;
  for (const std::size_t size : writes) written += size;
  EXPECT_EQ(written, total);
}

// A terminal shows what each print statement printed when the statement
// ends: one write a statement, also for one that leaves its line open.
TEST_F(ChannelsTest, ATerminalGetsEachPrintStatementAtItsEnd) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string terminal = ptsname(master);
  FakePlatform fake;
  std::vector<std::string> writes;
  fake.write = [&writes](Handle handle, const char* bytes, std::size_t size) {
    writes.emplace_back(bytes, size);
    return PosixSystem().Write(handle, bytes, size);
  };
  OpenChannel(terminal, Out, DefaultRecordLength, SequentialOutput);
  PrintLine(Out, "first");
  SelectOutput(Out);
  WriteText("left ");
  WriteText("open\x1a");
  EndPrintStatement();
  SelectOutput(Out);
  TabToColumn(12);
  WriteInteger(7);
  EndLine();
  EndPrintStatement();
  EXPECT_EQ(writes, (std::vector<std::string>{"first\r\n", "left open", "   7 \r\n"}));
  CloseChannels({Out});
  EXPECT_EQ(writes.size(), 3u) << "the close wrote again";
  close(master);
}

// The screen's lines end with CR LF when it is a terminal, since a Linux
// terminal stays on the row at a CR; anywhere else, and on a serial line,
// they end with CR alone.
TEST_F(ChannelsTest, TheScreenEndsItsLinesWithCrLfOnATerminal) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string terminal = ptsname(master);
  const std::string file = dir_.PathOf("DEVICE");
  const struct {
    std::string name;
    std::string device;
    std::string written;
  } rows[] = {
      {"SCRN:", terminal, "one\r\ntwo\r\n"},
      {"scrn:", terminal, "one\r\ntwo\r\n"},
      {"SCRN:", file, "one\rtwo\r"},
      {"COM1:", terminal, "one\rtwo\r"},
      {"COM2:", terminal, "one\rtwo\r"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name + " on " + (row.device == file ? "a file" : "a terminal"));
    FakePlatform fake;
    std::string written;
    fake.openDevice = [&row](const std::string&, FileAccess) {
      return PosixSystem().Open(row.device, FileAccess::CreateForWrite).handle;
    };
    fake.write = [&written](Handle handle, const char* bytes, std::size_t size) {
      written.append(bytes, size);
      return PosixSystem().Write(handle, bytes, size);
    };
    OpenChannel(row.name, Out, DefaultRecordLength, SequentialOutput);
    PrintLine(Out, "one");
    PrintLine(Out, "two");
    CloseChannels({Out});
    EXPECT_EQ(written, row.written);
  }
  close(master);
}

// Counts the reads by position that reach the system.
class CountingPlatform : public FakePlatform {
 public:
  int readsAt = 0;
  TransferAnswer ReadAt(Handle handle, std::int64_t offset, char* buffer, std::size_t size) override {
    ++readsAt;
    return FakePlatform::ReadAt(handle, offset, buffer, size);
  }
};

TEST_F(ChannelsTest, ReadByteAtOverAFileLargerThanTheWindow) {
  const std::size_t size = 3 * ByteWindowSize + 1234;
  std::string bytes(size, '\0');
  std::uint32_t state = 12345;
  for (char& c : bytes) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 24);
  }
  dir_.Write("big.bin", bytes);
  OpenChannel("big.bin", In, DefaultRecordLength, ByteAccess);
  ASSERT_EQ(FileLength(In), static_cast<std::int64_t>(size));

  {
    // Backwards, every byte; the system is asked once per window, not once per byte.
    CountingPlatform counting;
    for (std::int64_t position = static_cast<std::int64_t>(size); position >= 1; --position) {
      if (ReadByteAt(In, position) != bytes[static_cast<std::size_t>(position - 1)]) {
        FAIL() << "backwards, wrong byte at " << position;
      }
    }
    EXPECT_LE(counting.readsAt, static_cast<int>(size / ByteWindowSize) + 1);
  }
  // Forwards, every 61st byte and the bytes on each side of every window edge.
  std::vector<std::int64_t> forward;
  for (std::int64_t position = 1; position <= static_cast<std::int64_t>(size); position += 61) forward.push_back(position);
  for (std::size_t edge = ByteWindowSize; edge < size; edge += ByteWindowSize) {
    for (const std::size_t near : {edge - 1, edge, edge + 1, edge + 2}) forward.push_back(static_cast<std::int64_t>(near));
  }
  std::sort(forward.begin(), forward.end());
  for (const std::int64_t position : forward) {
    if (ReadByteAt(In, position) != bytes[static_cast<std::size_t>(position - 1)]) {
      FAIL() << "forwards, wrong byte at " << position;
    }
  }
  // Jumps between the two ends.
  for (const std::int64_t position : {std::int64_t{1}, static_cast<std::int64_t>(size), std::int64_t{2},
                                      static_cast<std::int64_t>(size) - 1, std::int64_t{ByteWindowSize + 1}}) {
    EXPECT_EQ(ReadByteAt(In, position), bytes[static_cast<std::size_t>(position - 1)]) << position;
  }
  EXPECT_EQ(ReadByteAt(In, static_cast<std::int64_t>(size) + 1), 0);
}

TEST_F(ChannelsTest, ReadBytesAtGivesTheSpanAcrossWindowEdges) {
  const std::size_t size = 2 * ByteWindowSize + 300;
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  dir_.Write("big.bin", bytes);
  OpenChannel("big.bin", In, DefaultRecordLength, ByteAccess);
  struct Span {
    std::int64_t first;
    std::size_t count;
  };
  const Span spans[] = {
      {static_cast<std::int64_t>(size) - 5, 6},
      {static_cast<std::int64_t>(ByteWindowSize) - 10, 20},
      {1, ByteWindowSize},
      {static_cast<std::int64_t>(size - ByteWindowSize) + 1, ByteWindowSize},
      {1, 1},
      {static_cast<std::int64_t>(ByteWindowSize) + 1, 256},
  };
  for (const Span& span : spans) {
    SCOPED_TRACE(span.first);
    EXPECT_EQ(std::string(ReadBytesAt(In, span.first, span.count)),
              bytes.substr(static_cast<std::size_t>(span.first - 1), span.count));
  }
}

// ---- The Console --------------------------------------------------------------

// The Console of a run whose standard streams the fake describes; `output`
// collects what reaches standard output.
class ConsoleTest : public ChannelsTest {
 protected:
  void Start(bool outputTerminal, int columns = 0) {
    fake_.outputTerminal = outputTerminal;
    fake_.columns = columns;
    StartConsole();
  }
  // One Console statement of these items; returns what it sent.
  std::string Shown(const std::function<void()>& items) {
    fake_.output.clear();
    items();
    EndPrintStatement();
    return fake_.output;
  }

  FakePlatform fake_;
};

TEST_F(ConsoleTest, RedirectedEveryCarriageReturnAndLineFeedBecomesCrLf) {
  Start(false);
  EXPECT_EQ(Shown([] {
              WriteText("a\rb\nc\r\nd");
              EndLine();
            }),
            "a\r\nb\r\nc\r\n\r\nd\r\n");
}

TEST_F(ConsoleTest, RedirectedColumnCountsTabsToTheNextMultipleOfEight) {
  Start(false);
  struct Row {
    std::string text;
    std::string shown;     // the text as it reaches standard output
    std::size_t column;    // the column after it
  };
  const Row rows[] = {
      {"\t", "\t", 8},
      {"abcdefg\t", "abcdefg\t", 8},
      {"abcdefgh\t", "abcdefgh\t", 16},
      {"a\t\t", "a\t\t", 16},
      {"ab\x0b", "ab\x0b", 0},
      {"ab\x0c", "ab\x0c", 0},
      {"ab\r", "ab\r\n", 0},
      {"ab\ncd", "ab\r\ncd", 2},
      {"\x01\x1a", "\x01\x1a", 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.shown);
    // A tab to column 21 shows the column the Console counted.
    EXPECT_EQ(Shown([&] {
                WriteText(row.text);
                TabToColumn(21);
                EndLine();
              }),
              row.shown + std::string(20 - row.column, ' ') + "\r\n");
  }
}

TEST_F(ConsoleTest, RedirectedAnItemThatDoesNotFitMovesToTheNextLine) {
  Start(false);
  const std::string seventy(70, 'x');
  const std::string hundred(100, 'y');
  EXPECT_EQ(Shown([&] {
              WriteText(seventy);
              WriteText("0123456789");
            }),
            seventy + "0123456789");
  EndLine();
  EXPECT_EQ(Shown([&] {
              WriteText(seventy);
              WriteText("0123456789A");
            }),
            seventy + "\r\n0123456789A");
  EndLine();
  // At column 0 a long item runs on; the next item then starts a line.
  EXPECT_EQ(Shown([&] {
              WriteText(hundred);
              WriteText("z");
            }),
            hundred + "\r\nz");
  EndLine();
  // The trailing blank of an integer counts: 4 bytes fit at column 76, not at 77.
  EXPECT_EQ(Shown([] {
              WriteText(std::string(76, 'i'));
              WriteInteger(20);
            }),
            std::string(76, 'i') + " 20 ");
  EndLine();
  EXPECT_EQ(Shown([] {
              WriteText(std::string(77, 'i'));
              WriteInteger(20);
            }),
            std::string(77, 'i') + "\r\n 20 ");
  EndLine();
  // A line of exactly 80 is full: the next item goes to the next line.
  EXPECT_EQ(Shown([] {
              WriteText(std::string(80, 'f'));
              WriteText("n");
            }),
            std::string(80, 'f') + "\r\nn");
}

TEST_F(ConsoleTest, RedirectedTabStopsAreTakenModuloEighty) {
  Start(false);
  EXPECT_EQ(Shown([] {
              TabToColumn(90);
              WriteText("X");
            }),
            std::string(9, ' ') + "X");
  EndLine();
  EXPECT_EQ(Shown([] {
              WriteText("abc");
              TabToColumn(81);
              WriteText("X");
            }),
            "abc\r\nX");
}

TEST_F(ConsoleTest, AtATerminalTheWidthIsTheTerminals) {
  Start(true, 100);
  EXPECT_EQ(Shown([] {
              WriteText(std::string(70, 'x'));
              WriteText(std::string(30, 'y'));
            }),
            std::string(70, 'x') + std::string(30, 'y'));
  // The cursor went on to the next row after the last column.
  EXPECT_EQ(Shown([] { WriteText(std::string(30, 'z')); }), std::string(30, 'z'));
  EndLine();
  EXPECT_EQ(Shown([] {
              WriteText(std::string(70, 'x'));
              WriteText(std::string(31, 'y'));
            }),
            std::string(70, 'x') + "\r\n" + std::string(31, 'y'));
  EndLine();
  EXPECT_EQ(Shown([] {
              TabToColumn(95);
              WriteText("X");
            }),
            std::string(94, ' ') + "X");
}

TEST_F(ConsoleTest, AtATerminalThatReportsNoWidthTheWidthIs80) {
  Start(true, 0);
  EXPECT_EQ(Shown([] {
              WriteText(std::string(70, 'x'));
              WriteText(std::string(11, 'y'));
            }),
            std::string(70, 'x') + "\r\n" + std::string(11, 'y'));
  EndLine();
  EXPECT_EQ(Shown([] {
              WriteText(std::string(70, 'x'));
              WriteText(std::string(10, 'y'));
              WriteText("z");  // the row was full: the cursor is at the next one
            }),
            std::string(70, 'x') + std::string(10, 'y') + "z");
}

TEST_F(ConsoleTest, TheConsoleIsTheDestinationAgainAfterAFileStatement) {
  Start(false);
  OpenChannel("OUT.TXT", Out, DefaultRecordLength, SequentialOutput);
  fake_.output.clear();
  SelectOutput(Out);
  WriteText("to the file");
  EndPrintStatement();
  WriteText("abc");
  TabToColumn(6);
  WriteText("to the screen");
  EndLine();
  EndPrintStatement();
  CloseChannels({Out});
  EXPECT_EQ(fake_.output, "abc  to the screen\r\n");
  EXPECT_EQ(dir_.Read("OUT.TXT"), "to the file");
}

}  // namespace
