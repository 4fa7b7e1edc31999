#pragma once
// TFinally: runs a function when the scope ends, also when it ends by an exception. On
// that path an error of the function itself is dropped, so the first error is the one
// that propagates (and a second one cannot end the program).
#include <exception>
#include <utility>

template <class F>
class TFinally {
 public:
  explicit TFinally(F AFunc) : FFunc(std::move(AFunc)), FUncaught(std::uncaught_exceptions()) {}
  ~TFinally() noexcept(false) {
    if (std::uncaught_exceptions() == FUncaught) {
      FFunc();
      return;
    }
    try {
      FFunc();
    } catch (...) {
    }
  }
  TFinally(const TFinally&) = delete;
  TFinally& operator=(const TFinally&) = delete;

 private:
  F FFunc;
  int FUncaught;
};
