/*
 * Connects the core's hooks to Qt and shows errors to the user. Initialize installs callbacks for
 * pumping events, beeping and handling exceptions; the last leads through HandleException, which
 * drops aborts, to ShowException and its message box.
 */
#include "qt/Application.h"

#include <QApplication>
#include <QMessageBox>
#include <chrono>

#include "qt/AppIcon.h"
#include "qt/FolderBrowserDialog.h"
#include "qt/Sound.h"
#include "rtl/Hooks.h"
#include "rtl/SysUtils.h"

void TApplication::Initialize() {
  SetProcessMessagesHook([] {
    using Clock = std::chrono::steady_clock;
    static Clock::time_point last;
    const Clock::time_point now = Clock::now();
    if (now - last < std::chrono::milliseconds(8)) return;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    // The time is taken again after the events ran, so slow handlers don't use up the caller's
    // pause. If pumping ends at 100 ms, a call at 105 returns at once and one at 108 pumps again.
    last = Clock::now();
  });
  SetBeepHook([](unsigned AFrequency, unsigned ADurationMs) { PlayTone(AFrequency, ADurationMs); });
  SetHandleExceptionHook([](TObject*, const std::exception& AError) { HandleException(AError); });
  InstallFolderBrowser();
  InstallProgramIcon();
}

std::function<void(const std::string&)>& TApplication::OnShowException() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

void TApplication::HandleException(const std::exception& AError) {
  // An abort is a silent exception: it ends an operation without a message.
  if (dynamic_cast<const EAbort*>(&AError)) return;
  ShowException(AError.what());
}

void TApplication::ShowException(const std::string& AMessage) {
  if (auto& hook = OnShowException()) {
    hook(AMessage);
    return;
  }
  QMessageBox box(QMessageBox::Critical, QApplication::applicationName(), QString::fromStdString(AMessage),
                  QMessageBox::Ok, QApplication::activeWindow());
  box.exec();
}
