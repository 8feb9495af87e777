// What the built programs print when a run fails, as the tests compare it.
#pragma once

#include <regex>
#include <string>
#include <string_view>

// The module name a program's report gives: its name in capitals ("korvelrv"
// and "KORVELRV" both give "KORVELRV").
inline std::string ModuleOf(std::string_view program) {
  std::string module(program);
  for (char& c : module) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return module;
}

// The fatal report of a program, with the place masked as Masked() does.
inline std::string Report(std::string_view message, std::string_view program) {
  return "\r\n" + std::string(message) + " in module " + ModuleOf(program) + " at address ####:####\r\n";
}

// The place of a failure changes with the build; its form does not.
inline std::string Masked(const std::string& output) {
  static const std::regex place(" at address [0-9A-F]{4}:[0-9A-F]{4}\r\n");
  return std::regex_replace(output, place, " at address ####:####\r\n");
}

// A word quoted for sh.
inline std::string Quoted(const std::string& text) { return "'" + text + "'"; }
