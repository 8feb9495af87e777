// How a fuzz target reports a broken rule: it prints the rule and the input,
// spelled as a C string ("ab\r\ncd"), and aborts, which libFuzzer records as a
// crash and saves the input for.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

[[noreturn]] inline void Broken(std::string_view rule, std::string_view input) {
  std::fprintf(stderr, "\nbroken rule: %.*s\ninput (%zu bytes): \"", static_cast<int>(rule.size()), rule.data(),
               input.size());
  for (const char c : input) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\r') std::fputs("\\r", stderr);
    else if (c == '\n') std::fputs("\\n", stderr);
    else if (c == '"' || c == '\\') std::fprintf(stderr, "\\%c", c);
    // A hex escape swallows the hex digits after it, so every byte outside
    // the printable range is written in octal.
    else if (byte < 32 || byte > 126) std::fprintf(stderr, "\\%03o", byte);
    else std::fputc(c, stderr);
  }
  std::fputs("\"\n", stderr);
  std::abort();
}

inline void Require(bool holds, std::string_view rule, std::string_view input) {
  if (!holds) Broken(rule, input);
}
