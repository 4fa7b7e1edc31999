#pragma once
// The folder browser of the picker (TPathDlg) on Qt: a modal dialog centred on the screen
// with the title text above a tree of folders, an optional edit box, a status line, OK and
// Cancel, and the picker's optional "Create" and "Delete" buttons.
//
// The tree sits on TFolderModel, which lists a folder only when it is expanded or a path
// below it is selected, and keeps every name as its bytes: a name that is not UTF-8 is
// listed in the window's shown form ("\xNN") and chosen by its exact path. Hidden folders
// (dot names) are not listed, except a root or start folder that is itself hidden.
#include <QDialog>
#include <QPersistentModelIndex>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "fscomp/PathDlg.h"

class QFileIconProvider;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpacerItem;
class QTimer;
class QTreeView;
class TFolderModel;

class TFolderBrowserDialog : public QDialog {
  Q_OBJECT
 public:
  // One opening of the browser: AClient hears of the opening, each selection change, a
  // failed validation and the extra buttons; ABrowser is what it is told they came from.
  TFolderBrowserDialog(const TFolderBrowserOptions& AOptions, TFolderBrowserClient& AClient,
                       TFolderBrowser& ABrowser, QWidget* AParent = nullptr);
  ~TFolderBrowserDialog() override;

  // The operations of TFolderBrowser while this opening is on the screen.
  void Centre();
  void SetSelection(const std::string& APath);
  void SetStatusText(const std::string& AText);
  void AddButtons(bool ACreate, bool ADelete);
  void CloseCancelled();

  // After exec(): the confirmed item (its path and whether it is a folder).
  const std::string& ChosenPath() const { return FChosenPath; }
  bool ChosenIsFolder() const { return FChosenIsFolder; }

  // The path of the current item, empty when there is none.
  std::string SelectedPath() const;
  const std::string& StatusText() const { return FStatusText; }

  // The controls, for tests and for the screen shot.
  QTreeView* Tree() const { return FTree; }
  QLabel* TitleLabel() const { return FTitleLabel; }
  QLabel* StatusLine() const { return FStatusLine; }
  QLineEdit* EditBox() const { return FEditBox; }
  QPushButton* OkButton() const { return FOk; }
  QPushButton* CancelButton() const { return FCancel; }
  QPushButton* CreateButton() const { return FCreate; }
  QPushButton* DeleteButton() const { return FDelete; }
  // The tree's item for APath (raw bytes; its folders are listed on the way), invalid when
  // the tree has none.
  QModelIndex ItemOf(const std::string& APath);

  // Hooks for tests (all unset in the program). Opened runs once per opening, after the
  // picker has handled it, inside the dialog's modal loop: a test drives the dialog from
  // there. InputBox answers the input box (nullopt = Cancel), Confirm the Yes/No question
  // (true = Yes), Message receives what a message box would show.
  struct THooks {
    std::function<void(TFolderBrowserDialog& ADialog)> Opened;
    std::function<std::optional<std::string>(const std::string& ACaption, const std::string& APrompt)>
        InputBox;
    std::function<bool(const std::string& AText)> Confirm;
    std::function<void(const std::string& AText)> Message;
  };
  static THooks& TestHooks();

  // The dialogs the picker asks for, shown over this browser (or answered by the hooks).
  std::string InputBox(const std::string& ACaption, const std::string& APrompt, const std::string& ADefault);
  bool ConfirmYesNo(const std::string& AText);
  void ShowMessage(const std::string& AText);

 protected:
  void showEvent(QShowEvent* AEvent) override;
  void resizeEvent(QResizeEvent* AEvent) override;
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

 private:
  void BuildModel();
  void BuildControls();
  void BuildFollowing();
  void BuildLayout();
  void Initialize();
  void CurrentChanged();
  void AcceptClicked();
  void UpdateOk();
  void PlaceButtons();
  // Scrolls the current item into view, centred, without losing the start of the names.
  void ScrollToCurrent();
  // Scrolls sideways only as far as the current row needs to show from its left edge.
  void KeepNamesInView();
  void HideRootSiblings(int AFirst, int ALast);
  void ElideStatus();
  int PixelsPerInch() const;
  // The source index of APath, or of its nearest ancestor that is listed under the root.
  QModelIndex NearestItem(const std::string& APath);

  TFolderBrowserOptions FOptions;
  TFolderBrowserClient& FClient;
  TFolderBrowser& FBrowser;
  std::string FRoot;

  // Destroyed in reverse order: the model before the icon provider it uses.
  std::unique_ptr<QFileIconProvider> FIconProvider;
  std::unique_ptr<TFolderModel> FModel;
  QPersistentModelIndex FTopParent;  // the root's parent: the tree's invisible top

  QLabel* FTitleLabel = nullptr;
  QTreeView* FTree = nullptr;
  QLineEdit* FEditBox = nullptr;
  QLabel* FStatusLine = nullptr;
  QSpacerItem* FButtonSpace = nullptr;
  QPushButton* FOk = nullptr;
  QPushButton* FCancel = nullptr;
  QPushButton* FCreate = nullptr;
  QPushButton* FDelete = nullptr;

  bool FInitialized = false;
  bool FClosing = false;
  bool FReported = false;  // a selection has been reported since the opening
  std::string FLastReported;
  std::string FStatusText;
  bool FFollowSelection = false;  // keep the selection in view as listings arrive
  QTimer* FFollowTimer = nullptr;
  std::string FChosenPath;
  bool FChosenIsFolder = false;
};

// The TFolderBrowser that TPathDlg drives: each opening is a TFolderBrowserDialog, modal,
// over the active window.
class TQtFolderBrowser : public TFolderBrowser {
 public:
  bool Open(const TFolderBrowserOptions& AOptions, TFolderBrowserClient& AClient, std::string& AChosen,
            bool& AIsFolder) override;
  void Centre() override;
  void SetSelection(const std::string& APath) override;
  void SetStatusText(const std::string& AText) override;
  void AddButtons(bool ACreate, bool ADelete) override;
  void Close() override;
  std::string InputBox(const std::string& ACaption, const std::string& APrompt,
                       const std::string& ADefault) override;
  bool ConfirmYesNo(const std::string& AText) override;
  void ShowMessage(const std::string& AText) override;
  void MessageBeep() override;

 private:
  TFolderBrowserDialog* FDialog = nullptr;  // the opening on the screen, not owned
};

// Makes this browser the one every TPathDlg uses. Call once after the QApplication exists.
void InstallFolderBrowser();
