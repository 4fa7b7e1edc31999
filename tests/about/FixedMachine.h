#pragma once
// A machine of fixed figures for the system information tests: the probes answer from the
// members below (a test may change them before it builds a component); the process-wide
// probes and settings are restored afterwards.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ScopedHook.h"
#include "about/KvAbout.h"
#include "rtl/DateTime.h"
#include "rtl/MetricSettings.h"
#include "rtl/SysUtils.h"

class TFixedMachineTest : public ::testing::Test {
 protected:
  static constexpr uint64_t GiB = uint64_t{1} << 30;

  void SetUp() override {
    TSystemProbes& p = SystemProbes();
    p.ProcessorCount = [] { return 4; };
    p.ProcessorModel = [this] { return Model; };
    p.KernelName = [] { return std::string("Linux"); };
    p.KernelRelease = [this] { return Release; };
    p.DistributionName = [this] { return Distribution; };
    p.ComputerName = [this] { return Computer; };
    p.UserName = [this] { return User; };
    p.TotalPhys = [] { return 3 * GiB; };
    p.AvailPhys = [] { return GiB; };
    p.DiskTotal = [this](const std::string& APath) {
      DiskPaths.push_back(APath);
      return 500 * GiB;
    };
    p.DiskFree = [this](const std::string& APath) {
      DiskPaths.push_back(APath);
      return 100 * GiB;
    };
    p.ScreenHeight = [this] { return ScreenHeight; };
    p.LogPixelsX = [this] { return Dpi; };
  }

  std::string Model = "AMD EPYC";
  std::string Release = "6.1.0-18-amd64";
  std::string Distribution = "Debian GNU/Linux 12 (bookworm)";
  std::string Computer = "box1";
  std::string User = "alice";
  int ScreenHeight = 1024;
  int Dpi = 96;
  std::vector<std::string> DiskPaths;  // every folder whose disk was asked about

 private:
  TScopedHook SavedProbes = TScopedHook::Save(SystemProbes());
  TScopedHook SavedFormats = TScopedHook::Save(FormatSettings());
  TScopedHook SavedMetrics = TScopedHook::Save(MetricSettings());
};
