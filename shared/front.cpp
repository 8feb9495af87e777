#include "shared/front.h"

#include <string>

#include "shared/console.h"
#include "shared/letters.h"
#include "shared/output.h"
#include "shared/run.h"
#include "shared/version.h"

namespace {

bool IsTheOneWord(const ArgumentList& arguments, std::string_view word) {
  return arguments.count == 1 && arguments.element[1] == word;
}

// A text asked for by name goes to standard output as it is.
void WriteRequestedText(std::string_view text) {
  if (!WriteStandardOutputBytes(text)) Raise(DeviceIOError);
}

}  // namespace

void EndWithUsage(const ArgumentList& arguments, std::span<const std::string_view> usageLines, CallSite where) {
  NoteCallSite(where);
  // The tail is in capitals, as every word of it.
  if (IsTheOneWord(arguments, "--VERSION")) {
    std::string program;
    for (const char c : RunModuleName()) program += SmallLetter(c);
    WriteRequestedText(program + " " + std::string(ProjectVersion) + "\n");
    EndProgram(0, where);
  }
  if (IsTheOneWord(arguments, "--HELP") || IsTheOneWord(arguments, "-H")) {
    std::string text;
    for (const std::string_view line : usageLines) (text += line) += '\n';
    WriteRequestedText(text);
    EndProgram(0, where);
  }
  for (const std::string_view line : usageLines) {
    WriteText(line, where);
    EndLine(where);
    EndPrintStatement(where);
  }
  EndProgram(UsageStatus, where);
}
