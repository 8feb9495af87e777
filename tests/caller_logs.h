// Caller logs for the tests that run the programs on more than a few lines.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

// A caller log of `calls` calls, each a logon line and a logoff line, CR LF.
inline std::string CallerLog(int calls) {
  std::string log;
  char line[96];
  for (int call = 0; call < calls; ++call) {
    const int minute = call % 50;
    std::snprintf(line, sizeof line, "CALLER %05d logged on at 06-14-94 21:%02d:45 2400 baud Node %d\r\n", call,
                  minute, call % 4 + 1);
    log += line;
    std::snprintf(line, sizeof line, "CALLER %05d logged off at 06-14-94 21:%02d:10\r\n", call, minute + 9);
    log += line;
  }
  return log;
}

// The lines of a CR LF text in the opposite order: what korvelrv writes.
inline std::string Reversed(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find("\r\n") + 2;
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end);
  }
  std::string reversed;
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) reversed += *line;
  return reversed;
}
