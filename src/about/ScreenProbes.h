#pragma once
// The system information probes that need a screen: fills SystemProbes() (about/KvAbout.h)
// with queries of the primary QScreen, asked at each call (size in device pixels, colour
// depth, refresh rate, logical dots per inch; 0 without a screen), and the step that gives
// the application its small icon when the build bundles one as the resource ":/SMALLICON".
// Call once the QApplication exists and before a TKvAbout is created.
void InstallScreenProbes();
