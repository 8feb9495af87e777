// The code of the run-time error that an action raises, for in-process tests
// of the library.
#pragma once

#include <functional>

#include "tests/library.h"

// 0 when the action raises none.
inline int CodeRaisedBy(const std::function<void()>& action) {
  try {
    action();
  } catch (const RunTimeError& error) {
    return error.code;
  }
  return 0;
}
