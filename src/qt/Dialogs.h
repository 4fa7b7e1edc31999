#pragma once
// The platform's message dialog: a modal box with a type (title and icon) and a set of
// buttons, returning the button chosen.
#include <functional>
#include <string>

#include "rtl/Set.h"

enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
using enum TMsgDlgType;
enum class TMsgDlgBtn {
  mbYes,
  mbNo,
  mbOK,
  mbCancel,
  mbAbort,
  mbRetry,
  mbIgnore,
  mbAll,
  mbNoToAll,
  mbYesToAll,
  mbHelp
};
using enum TMsgDlgBtn;
using TMsgDlgButtons = TSet<TMsgDlgBtn>;

using TModalResult = int;
constexpr TModalResult mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5, mrYes = 6,
                       mrNo = 7, mrAll = 8, mrNoToAll = 9, mrYesToAll = 10;

// Shows AMsg (UTF-8; bytes that are not UTF-8 shown as "\xNN") with the type's title
// ("Confirm" for mtConfirmation) and icon. Closing the box without a button gives mrCancel.
TModalResult MessageDlg(const std::string& AMsg, TMsgDlgType ADlgType, TMsgDlgButtons AButtons, int AHelpCtx);
// The same with ADefaultButton as the default button (Enter chooses it) instead of the
// first one.
TModalResult MessageDlg(const std::string& AMsg, TMsgDlgType ADlgType, TMsgDlgButtons AButtons, int AHelpCtx,
                        TMsgDlgBtn ADefaultButton);
// The same with a details text that the box shows on request ("Show Details..."): a long
// list, such as every file a batch left alone.
TModalResult MessageDlgDetailed(const std::string& AMsg, const std::string& ADetails, TMsgDlgType ADlgType,
                                TMsgDlgButtons AButtons, int AHelpCtx, TMsgDlgBtn ADefaultButton);
// The details text of the box being asked, for a hook to look at (empty for a box without).
const std::string& MessageDlgDetails();
// The default button of the box being asked, for a hook to look at (mbOK outside a box
// without buttons).
TMsgDlgBtn MessageDlgDefaultButton();

// Test hook: when set, MessageDlg returns its answer instead of opening a box.
using TMessageDlgHook = std::function<TModalResult(const std::string& AMsg, TMsgDlgType, TMsgDlgButtons)>;
TMessageDlgHook& MessageDlgHook();
