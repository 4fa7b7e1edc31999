// What a large settings file costs the window: the time of its start (three texts and two
// switches read) and of its close (the same five written back), with a registry file of the
// given size in a temporary folder ($TMPDIR or /tmp).
//
//   twinsweep-registry-bench [megabytes]        (default 10)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "settings/RegSys.h"

namespace {
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point AStart) {
  return std::chrono::duration<double>(Clock::now() - AStart).count();
}

// The window's key and its five values, then other keys until the file has ABytes.
std::string MakeText(size_t ABytes) {
  std::string text =
      "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Twinsweep]\n\"Dir\"=\"/home/ann/\"\n\"Ext\"=\"*.zip\"\n"
      "\"Siz\"=\"0\"\n\"Date\"=dword:00000000\n\"Size\"=dword:00000001\n";
  for (int key = 0; text.size() < ABytes; ++key) {
    text += "\n[HKEY_CURRENT_USER\\Software\\Other\\Key" + std::to_string(key) + "]\n";
    for (int v = 0; v < 8; ++v)
      text += "\"Value" + std::to_string(v) + "\"=\"some text of an ordinary length, " + std::to_string(key) +
              "\"\n";
  }
  return text;
}
}  // namespace

int main(int argc, char** argv) {
  const double megabytes = argc > 1 ? std::atof(argv[1]) : 10;
  if (megabytes <= 0) {
    std::fprintf(stderr, "usage: %s [megabytes]\n", argv[0]);
    return 2;
  }
  std::string folder = (std::filesystem::temp_directory_path() / "twinsweep-registry-bench-XXXXXX").string();
  if (!mkdtemp(folder.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string file = folder + "/registry.reg";
  std::ofstream(file, std::ios::binary) << MakeText(static_cast<size_t>(megabytes * 1024 * 1024));
  setenv("TWINSWEEP_REGISTRY", file.c_str(), 1);
  std::printf("settings file: %.1f MB\n",
              static_cast<double>(std::filesystem::file_size(file)) / (1024 * 1024));

  int status = 0;
  try {
    TRegSys regSys;
    regSys.SetOpenKey("\\Software\\Twinsweep\\");
    auto start = Clock::now();
    std::string dir = regSys.LoadString("Dir", "/");
    std::string ext = regSys.LoadString("Ext", "*.*");
    std::string siz = regSys.LoadString("Siz", "0");
    bool date = regSys.LoadBool("Date", false);
    bool size = regSys.LoadBool("Size", false);
    std::printf("start (5 values read):    %.3f s\n", Seconds(start));

    auto close = Clock::now();
    regSys.SaveString("Dir", dir + "x/");
    regSys.SaveString("Ext", ext + ";*.rar");
    regSys.SaveString("Siz", siz + "1");
    regSys.SaveBool("Date", !date);
    regSys.SaveBool("Size", !size);
    std::printf("close (5 values written): %.3f s\n", Seconds(close));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    status = 1;
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return status;
}
