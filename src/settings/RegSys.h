#pragma once
// TRegSys: named text and Boolean settings under one registry key. Every operation opens the
// key, does its one read or write and closes it again. Reads never fail: they give the caller's
// default when the key cannot be opened, the value is missing or of the wrong type, and (for
// texts) when it is empty. A read creates the key when it is missing.
#include <cstdint>
#include <memory>
#include <string>

#include "rtl/Component.h"

class TRegistry;

// The predefined registry roots, in the order of their ordinals.
enum class Thkey : uint8_t {
  CLASSES_ROOT,
  CURRENT_USER,
  LOCAL_MACHINE,
  USERS,
  PERFORMANCE_DATA,
  CURRENT_CONFIG,
  DYN_DATA
};
using enum Thkey;

class TRegSys : public TComponent {
 public:
  // RootKey CURRENT_USER, OpenKey "\Temp\": an unconfigured component works under
  // HKEY_CURRENT_USER\Temp.
  explicit TRegSys(TComponent* AOwner = nullptr);
  ~TRegSys() override;

  Thkey RootKey() const { return FRootKey; }
  void SetRootKey(Thkey AValue);
  // The key the values live under, "\" separated, from the root ("\Software\Twinsweep\").
  const std::string& OpenKey() const { return FOpenKey; }
  void SetOpenKey(const std::string& AValue) { FOpenKey = AValue; }

  // The text stored under AName (REG_SZ, or REG_EXPAND_SZ as stored, unexpanded), or ADefault
  // when there is none or it is empty. Never raises.
  std::string LoadString(const std::string& AName, const std::string& ADefault);
  // True for a non-zero REG_DWORD, False for zero, ADefault for anything else. Never raises.
  bool LoadBool(const std::string& AName, bool ADefault);
  // Store AValue as REG_SZ / as the REG_DWORD 1 or 0. A key that can be neither opened nor
  // created (another root than CURRENT_USER) is skipped silently; a failed write raises
  // ERegistryException "Failed to set data for '<name>'".
  void SaveString(const std::string& AName, const std::string& AValue);
  void SaveBool(const std::string& AName, bool AValue);

 private:
  Thkey FRootKey = CURRENT_USER;
  std::string FOpenKey;
  std::unique_ptr<TRegistry> FRegistry;
};
