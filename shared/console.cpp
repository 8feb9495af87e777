#include "shared/console.h"

#include <algorithm>
#include <string>

#include "platform/platform.h"
#include "shared/errors.h"

namespace {

constexpr char CR = 13;
constexpr char LF = 10;

struct ConsoleState {
  bool inputRedirected = true;
  bool outputRedirected = true;
  int width = ConsoleWidthWhenUnknown;
  int column = 0;  // 0-based
  bool outputLost = false;  // standard output refused a write: it is not written again
};

ConsoleState console;

}  // namespace

void StartConsole() {
  console.inputRedirected = !System().StandardInputIsTerminal();
  console.outputRedirected = !System().StandardOutputIsTerminal();
  console.width = ConsoleWidthWhenUnknown;
  if (!console.outputRedirected) {
    const int columns = System().TerminalColumns();
    // A terminal's width stays below the one that means "unlimited".
    if (columns > 0) console.width = std::min(columns, UnlimitedWidth - 1);
  }
  console.column = 0;
  console.outputLost = false;
}

bool ConsoleIsWatched() {
  return !console.inputRedirected && !console.outputRedirected && System().InTerminalForeground();
}

bool WriteStandardOutputBytes(std::string_view bytes) {
  if (console.outputLost) return false;
  console.outputLost = !System().WriteStandardOutput(bytes);
  return !console.outputLost;
}

void PutConsoleBytes(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + 2);
  for (const char c : bytes) {
    if (c == CR || c == LF) {
      out += "\r\n";
      console.column = 0;
      continue;
    }
    out += c;
    if (c == '\t') {
      console.column = (console.column / 8 + 1) * 8;
    } else if (c == 11 || c == 12) {
      console.column = 0;
    } else {
      ++console.column;
    }
    // At a terminal the cursor moves to the next row after the last column.
    if (!console.outputRedirected && console.column >= console.width) console.column = 0;
  }
  if (!WriteStandardOutputBytes(out)) Raise(DeviceIOError);
}

int ConsoleWidth() { return console.width; }
int ConsoleColumn() { return console.column; }
