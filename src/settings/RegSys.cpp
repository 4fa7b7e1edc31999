/*
 * Keeps settings in the registry through a single TRegistry object, whose access mode and open key
 * are shared by the load and save methods. Each of these therefore sets the access it needs before
 * opening FOpenKey, and does not rely on what the previous call left. Loads turn any exception
 * from opening or reading into the default, while saves let a failed write's exception pass to the
 * caller.
 */
#include "settings/RegSys.h"

#include "registry/Registry.h"

namespace {

HKEY RootOf(Thkey AKey) {
  switch (AKey) {
    case CLASSES_ROOT:
      return HKEY_CLASSES_ROOT;
    case CURRENT_USER:
      return HKEY_CURRENT_USER;
    case LOCAL_MACHINE:
      return HKEY_LOCAL_MACHINE;
    case USERS:
      return HKEY_USERS;
    case PERFORMANCE_DATA:
      return HKEY_PERFORMANCE_DATA;
    case CURRENT_CONFIG:
      return HKEY_CURRENT_CONFIG;
    case DYN_DATA:
      return HKEY_DYN_DATA;
  }
  // Reached only by a value outside the enumerators, such as one cast from a number.
  return HKEY_CURRENT_USER;
}

}  // namespace

TRegSys::TRegSys(TComponent* AOwner) : TComponent(AOwner), FOpenKey("\\Temp\\") {
  FRegistry = std::make_unique<TRegistry>();
  FRegistry->SetLazyWrite(true);
}

// Defined here because the header only declares TRegistry, and unique_ptr needs the complete type
// to delete it.
TRegSys::~TRegSys() = default;

void TRegSys::SetRootKey(Thkey AValue) {
  FRootKey = AValue;
  FRegistry->SetRootKey(RootOf(AValue));
}

std::string TRegSys::LoadString(const std::string& AName, const std::string& ADefault) {
  FRegistry->SetAccess(KEY_READ);
  std::string result;
  try {
    FRegistry->OpenKey(FOpenKey, true);
    result = FRegistry->ReadString(AName);
  } catch (...) {
    result = ADefault;
  }
  FRegistry->CloseKey();
  return result.empty() ? ADefault : result;
}

bool TRegSys::LoadBool(const std::string& AName, bool ADefault) {
  FRegistry->SetAccess(KEY_READ);
  bool result;
  try {
    FRegistry->OpenKey(FOpenKey, true);
    result = FRegistry->ReadBool(AName);
  } catch (...) {
    result = ADefault;
  }
  FRegistry->CloseKey();
  return result;
}

void TRegSys::SaveString(const std::string& AName, const std::string& AValue) {
  FRegistry->SetAccess(KEY_SET_VALUE);
  if (!FRegistry->OpenKey(FOpenKey, true)) return;
  FRegistry->WriteString(AName, AValue);
  FRegistry->CloseKey();
}

void TRegSys::SaveBool(const std::string& AName, bool AValue) {
  FRegistry->SetAccess(KEY_SET_VALUE);
  if (!FRegistry->OpenKey(FOpenKey, true)) return;
  FRegistry->WriteBool(AName, AValue);
  FRegistry->CloseKey();
}
