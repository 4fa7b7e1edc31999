#pragma once
// TRegistry: the registry of this system, one text file per user (see RegFile.h for the
// format). It offers what the settings component needs: a root, an access mask, one open key,
// reading and writing text and Boolean values.
//
// The file is $TWINSWEEP_REGISTRY when that is set, else $XDG_CONFIG_HOME/twinsweep/registry.reg
// (~/.config when XDG_CONFIG_HOME is unset or not absolute). Every read and every write sees the
// file as it stands, but it is parsed only when it changed: the object keeps the last parse,
// keyed by the file's device, inode, size and modification and change times, so a large file
// costs one parse per change, not one per value.
//
// Writing (a value, or the key that OpenKey creates) takes an exclusive flock on
// "<file>.lock" beside the file, looks at the file again, changes the one value, writes the
// whole text to a temporary file "<file>.tmp-<pid>-XXXXXX" in the same folder, flushes it to
// disk, renames it over the file and flushes the folder. Two programs writing at once therefore
// both keep their values, and a crash or a full disk leaves the old file or the new one, never a
// mixture. Temporary files that a writer killed mid-save left behind are removed by the next
// save once provably stale (their writer's process is gone, or nobody touched them for a
// minute). Writers waiting for the lock get it in turn (FileLock.h); one waits at most
// LockTimeout, then its write fails. A missing folder is
// created (mode 0700); a new file gets mode 0600, a replaced one keeps its mode.
//
// When the file is a symbolic link (or a chain of them), the file it ends at is the one
// replaced, atomically in its own folder, with the lock and temporary files beside it; the link
// stays as it is.
//
// A file that cannot be parsed reads as an empty registry, so every read gives its default. The
// next write moves it aside to "<file>.broken-YYYYMMDD-HHMMSS" (never replacing anything there)
// and starts a new file. A file that exists but cannot be read, or that is no regular file (a
// folder, a FIFO, a device: never opened in a way that could block), is never replaced: reads
// give defaults and writes fail.
//
// Only HKEY_CURRENT_USER can be written. Keys of the other roots found in the file open for
// reading only: an opening that asks for write rights there fails, as it does for a user
// without administrator rights, and they are never created.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "registry/RegFile.h"
#include "rtl/SysUtils.h"

using REGSAM = uint32_t;
inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_READ = 0x00020019;
inline constexpr REGSAM KEY_ALL_ACCESS = 0x000F003F;

class TRegistry {
 public:
  // Starts on HKEY_CURRENT_USER with KEY_ALL_ACCESS, LazyWrite on and no key open; the file
  // name is fixed here from the environment.
  TRegistry();
  ~TRegistry();
  TRegistry(const TRegistry&) = delete;
  TRegistry& operator=(const TRegistry&) = delete;

  // The file the environment names (see above).
  static std::string DefaultFileName();
  const std::string& FileName() const { return FFileName; }

  // The root for later openings; a change closes the open key.
  HKEY RootKey() const { return FRootKey; }
  void SetRootKey(HKEY AValue);
  // The rights asked for by the next OpenKey: reading needs KEY_QUERY_VALUE, writing
  // KEY_SET_VALUE.
  REGSAM Access() const { return FAccess; }
  void SetAccess(REGSAM AValue) { FAccess = AValue; }
  // Every write is on disk when it returns, so closing a key has nothing to flush in either
  // mode; the switch is kept for the components that set it.
  bool LazyWrite() const { return FLazyWrite; }
  void SetLazyWrite(bool AValue) { FLazyWrite = AValue; }
  // How long a write waits for another program's lock before it fails (default 3 s).
  std::chrono::milliseconds LockTimeout() const { return FLockTimeout; }
  void SetLockTimeout(std::chrono::milliseconds AValue) { FLockTimeout = AValue; }
  // How many times this object has read and parsed the file (for diagnostics and tests).
  int Parses() const { return FParses; }

  // Closes the open key, then opens APath ("\" separates keys). A leading "\" starts at the
  // root, otherwise the path is below the key that was open (or the root); empty parts and a
  // trailing "\" are ignored. With ACanCreate a missing key of HKEY_CURRENT_USER is created.
  // When creating it in the file fails (disk full, folder not writable), the key is opened all
  // the same and the next write creates it together with its value, or reports the failure.
  // False, without raising, when the key does not exist and may not be created, when the root
  // is another one and Access asks for write rights, or when the path is no valid key name.
  bool OpenKey(const std::string& APath, bool ACanCreate);
  void CloseKey();
  bool HasCurrentKey() const { return FKeyOpen; }
  // The open key below the root, normalised ("Software\Twinsweep").
  const std::string& CurrentPath() const { return FCurrentPath; }

  // The text up to its first zero character; empty when no key is open, the key was opened
  // without KEY_QUERY_VALUE or the value does not exist. Raises ERegistryException
  // "Invalid data type for '<name>'" for a value of another type than REG_SZ or REG_EXPAND_SZ
  // (the latter is returned as stored, not expanded).
  std::string ReadString(const std::string& AName);
  // A REG_DWORD: True when it is not zero. Raises ERegistryException when no key is open or the
  // value is missing ("Failed to get data for '<name>'") or of another type
  // ("Invalid data type for '<name>'").
  bool ReadBool(const std::string& AName);

  // Write a REG_SZ (the text and one zero byte) or a REG_DWORD 1/0 into the open key. Raise
  // ERegistryException "Failed to set data for '<name>'" when no key is open, the key was opened
  // without KEY_SET_VALUE, the name cannot be stored, or the file cannot be replaced; the file
  // is then unchanged.
  void WriteString(const std::string& AName, const std::string& AValue);
  void WriteBool(const std::string& AName, bool AValue);

  // What identifies one version of the file: when none of it changed, neither did the text.
  struct TFileStamp {
    uint64_t Dev = 0, Ino = 0;
    int64_t Size = -1, MtimeNs = 0, CtimeNs = 0;
    bool operator==(const TFileStamp&) const = default;
  };
  enum class TFileState { Missing, Ok, Broken, Unreadable };

 private:
  // The file as it stands, parsed again only when its stamp changed; FFile holds it (empty
  // unless Ok). AMode receives the permission bits of a file that exists.
  TFileState Load(unsigned* AMode = nullptr);
  const TRegValue* ReadValue(const std::string& AName);
  void WriteValue(const std::string& AName, const TRegValue& AValue);
  // Runs AChange on the file under the lock, waiting at most AWait for it, and writes the
  // result unless AChange says it changed nothing; raises ERegistryException with AName on any failure.
  void Store(const std::string& AName, const std::function<bool(TRegFile&)>& AChange,
             std::chrono::milliseconds AWait);

  std::string FFileName;
  HKEY FRootKey = HKEY_CURRENT_USER;
  REGSAM FAccess = KEY_ALL_ACCESS;
  bool FLazyWrite = true;
  bool FKeyOpen = false;
  REGSAM FCurrentAccess = 0;
  std::string FCurrentPath;
  std::chrono::milliseconds FLockTimeout{3000};
  // The last parse and the version of the file it came from.
  TRegFile FFile;
  TFileState FState = TFileState::Missing;
  TFileStamp FStamp;
  bool FHaveParse = false;
  int FParses = 0;
};
