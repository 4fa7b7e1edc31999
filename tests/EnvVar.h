#pragma once
// An environment variable set (or removed) for a scope, with its old value put back.
#include <cstdlib>
#include <optional>
#include <string>

class TEnvVar {
 public:
  // A value of nullopt removes the variable for the scope.
  TEnvVar(const char* AName, const std::optional<std::string>& AValue) : FName(AName) {
    if (const char* old = std::getenv(AName)) FOld = old;
    Set(AValue);
  }
  // A null value removes the variable for the scope.
  TEnvVar(const char* AName, const char* AValue)
      : TEnvVar(AName, AValue ? std::optional<std::string>(AValue) : std::nullopt) {}
  ~TEnvVar() { Set(FOld); }
  TEnvVar(const TEnvVar&) = delete;
  TEnvVar& operator=(const TEnvVar&) = delete;

  // Changes the value within the scope (nullopt removes it).
  void Set(const std::optional<std::string>& AValue) {
    if (AValue)
      setenv(FName.c_str(), AValue->c_str(), 1);
    else
      unsetenv(FName.c_str());
  }

 private:
  std::string FName;
  std::optional<std::string> FOld;
};
