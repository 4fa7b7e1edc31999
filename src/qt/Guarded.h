#pragma once
// Running a handler that Qt calls: an error goes to the application's default handler and
// never unwinds through the event loop.
#include <exception>

#include "qt/Application.h"

template <class F>
void Guarded(F AHandler) {
  try {
    AHandler();
  } catch (const std::exception& e) {
    TApplication::HandleException(e);
  }
}
