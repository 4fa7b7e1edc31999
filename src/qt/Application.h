#pragma once
// The application object's duties on Qt: the message pump and beep hooks of the core, and
// the default handler that shows an error's message.
#include <exception>
#include <functional>
#include <string>

class TApplication {
 public:
  // Installs the core's message pump (throttled: calls within a few milliseconds of the
  // last one return at once, so a walk stays fast), the beep and the program's icon. Call
  // once after the QApplication exists.
  static void Initialize();

  // The default error handler: shows the message in a modal error box.
  static void HandleException(const std::exception& AError);
  static void ShowException(const std::string& AMessage);

  // Test hook: when set, ShowException calls it instead of opening a box.
  static std::function<void(const std::string&)>& OnShowException();
};
