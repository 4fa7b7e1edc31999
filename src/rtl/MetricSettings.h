#pragma once
// The application's switch for screen metrics, beside the format settings' own
// UpdateFormatSettings: while true the platform may re-read the screen metrics when the
// user changes them. A component that fixes its own values turns it off.
struct TMetricSettings {
  bool UpdateMetricSettings = true;
};

// The one process-wide instance; the UI thread is the only writer.
inline TMetricSettings& MetricSettings() {
  static TMetricSettings settings;
  return settings;
}
