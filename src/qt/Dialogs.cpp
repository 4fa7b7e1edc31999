/*
 * Asks the user a question in a modal box and returns the chosen button's result code. Both
 * MessageDlg forms end in MessageDlgDetailed, which records the details and default button, then
 * either asks the hook or builds a QMessageBox from two tables. The recorded values are shared
 * static state that the next call overwrites, so a hook should read them while it is being asked.
 */
#include "qt/Dialogs.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include "qt/Text.h"

TMessageDlgHook& MessageDlgHook() {
  static TMessageDlgHook hook;
  return hook;
}

namespace {
TMsgDlgBtn& DefaultButtonAsked() {
  static TMsgDlgBtn button = mbOK;
  return button;
}
// The first button in the order the box lays them out.
TMsgDlgBtn FirstButton(TMsgDlgButtons AButtons) {
  // The order of this list decides, not the order in which the caller named the buttons: a set of
  // mbCancel and mbNo gives mbNo.
  for (TMsgDlgBtn b : {mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore, mbAll, mbNoToAll, mbYesToAll})
    if (AButtons.Contains(b)) return b;
  return mbOK;
}

std::string& DetailsAsked() {
  static std::string details;
  return details;
}
}  // namespace

TMsgDlgBtn MessageDlgDefaultButton() { return DefaultButtonAsked(); }
const std::string& MessageDlgDetails() { return DetailsAsked(); }

TModalResult MessageDlg(const std::string& AMsg, TMsgDlgType ADlgType, TMsgDlgButtons AButtons, int AHelpCtx,
                        TMsgDlgBtn ADefaultButton) {
  return MessageDlgDetailed(AMsg, {}, ADlgType, AButtons, AHelpCtx, ADefaultButton);
}

TModalResult MessageDlg(const std::string& AMsg, TMsgDlgType ADlgType, TMsgDlgButtons AButtons,
                        int AHelpCtx) {
  return MessageDlg(AMsg, ADlgType, AButtons, AHelpCtx, FirstButton(AButtons));
}

TModalResult MessageDlgDetailed(const std::string& AMsg, const std::string& ADetails, TMsgDlgType ADlgType,
                                TMsgDlgButtons AButtons, int, TMsgDlgBtn ADefaultButton) {
  // Both values are stored before the hook is called, because its arguments carry neither of them.
  DetailsAsked() = ADetails;
  // A default that isn't in the set gives way to the first button: asking for mbOK with mbYes and
  // mbNo makes mbYes the default.
  DefaultButtonAsked() = AButtons.Contains(ADefaultButton) ? ADefaultButton : FirstButton(AButtons);
  if (auto& hook = MessageDlgHook()) return hook(AMsg, ADlgType, AButtons);
  static const struct {
    TMsgDlgType Type;
    const char* Title;
    QMessageBox::Icon Icon;
  } types[] = {
      {mtWarning, "Warning", QMessageBox::Warning},
      {mtError, "Error", QMessageBox::Critical},
      {mtInformation, "Information", QMessageBox::Information},
      {mtConfirmation, "Confirm", QMessageBox::Question},
      {mtCustom, "", QMessageBox::NoIcon},
  };
  // Only the role is Qt's concern, where it guides the button's placement; the result is the
  // caller's code.
  static const struct {
    TMsgDlgBtn Btn;
    const char* Text;
    QMessageBox::ButtonRole Role;
    TModalResult Result;
  } buttons[] = {
      {mbYes, "&Yes", QMessageBox::YesRole, mrYes},
      {mbNo, "&No", QMessageBox::NoRole, mrNo},
      {mbOK, "OK", QMessageBox::AcceptRole, mrOk},
      {mbCancel, "Cancel", QMessageBox::RejectRole, mrCancel},
      {mbAbort, "&Abort", QMessageBox::RejectRole, mrAbort},
      {mbRetry, "&Retry", QMessageBox::AcceptRole, mrRetry},
      {mbIgnore, "&Ignore", QMessageBox::AcceptRole, mrIgnore},
      {mbAll, "&All", QMessageBox::AcceptRole, mrAll},
      {mbNoToAll, "N&o to All", QMessageBox::NoRole, mrNoToAll},
      {mbYesToAll, "Yes to &All", QMessageBox::YesRole, mrYesToAll},
  };
  QMessageBox box(QApplication::activeWindow());
  for (const auto& t : types)
    if (t.Type == ADlgType) {
      box.setWindowTitle(t.Title);
      box.setIcon(t.Icon);
    }
  box.setText(DisplayText(AMsg));
  // Forces plain text, since Qt would otherwise guess and could read a message with tags as
  // markup.
  box.setTextFormat(Qt::PlainText);
  if (!ADetails.empty()) box.setDetailedText(DisplayText(ADetails));
  // Pairs each button made with its result. The buttons are custom ones, so exec's return value
  // doesn't name the choice, and the clicked button is looked up here instead.
  std::vector<std::pair<QAbstractButton*, TModalResult>> made;
  for (const auto& b : buttons) {
    if (!AButtons.Contains(b.Btn)) continue;
    QPushButton* button = box.addButton(b.Text, b.Role);
    made.emplace_back(button, b.Result);
    if (b.Btn == DefaultButtonAsked()) box.setDefaultButton(button);
  }
  box.exec();
  for (const auto& [button, result] : made)
    if (box.clickedButton() == button) return result;
  return mrCancel;
}
