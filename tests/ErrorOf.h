#pragma once
// The message of the Exception AFunc throws, or "no error" when it throws none; any other
// exception passes through and fails the test.
#include <string>

#include "rtl/SysUtils.h"

template <class F>
std::string ErrorOf(F&& AFunc) {
  try {
    AFunc();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "no error";
}
