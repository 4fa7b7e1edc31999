#pragma once
// The main window: the inputs of a search, the search run, the list of duplicated names,
// the group view of the chosen name and the counter.
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/FileList.h"
#include "db/Component.h"
#include "qt/DBGrid.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QSplitter;
class QTimer;
class QToolButton;
class TKvDirScan;
class TNameListModel;
class TRegSys;
class TKvAbout;
class TPathDlg;
class TMemTab;
class TDataSource;
class TField;
class TLargeintField;
class TDateTimeField;
class TStringField;


// Virtual-key codes the handlers look at.
constexpr int VK_TAB = 9;
constexpr int VK_RETURN = 13;
constexpr int VK_ESCAPE = 27;
constexpr int VK_DELETE = 46;
constexpr int VK_F2 = 113;

class TForm1 : public QWidget {
  Q_OBJECT
public:
  explicit TForm1(QWidget* AParent = nullptr);
  ~TForm1() override;

  // Controls (public, as on a form, so tests drive the real ones).
  QLabel* Label1 = nullptr;
  QSplitter* Splitter1 = nullptr;
  QWidget* Panel2 = nullptr;
  QLabel* Label2 = nullptr;
  QToolButton* sAbout = nullptr;
  QLineEdit* Dir = nullptr;
  QPushButton* Run = nullptr;
  QCheckBox* CDate = nullptr;
  QCheckBox* CSize = nullptr;
  QComboBox* Ext = nullptr;
  QComboBox* Siz = nullptr;
  QListView* ListBox = nullptr;
  TDBGrid* DBGrid2 = nullptr;

  // Components.
  TComponent* Owner() { return &FOwner; }
  TKvDirScan* KvDirScan() { return FKvDirScan.get(); }
  TRegSys* RegSys() { return FRegSys.get(); }
  TKvAbout* KvAbout() { return FKvAbout.get(); }
  TPathDlg* PathDlg1() { return FPathDlg1.get(); }
  TMemTab* MemTab2() { return FMemTab2.get(); }
  TDataSource* DataSource2() { return FDataSource2.get(); }
  TLargeintField* MemTab2Size() { return FMemTab2Size.get(); }
  TDateTimeField* MemTab2Time() { return FMemTab2Time.get(); }
  TStringField* MemTab2Path() { return FMemTab2Path.get(); }
  TStringField* MemTab2Flag() { return FMemTab2Flag.get(); }

  // Test hook: the deletion call (the file system's own by default).
  static std::function<bool(const std::string&)>& OnDeleteFile();
  TFileList& FileList() { return FFileList; }
  TNameListModel* ListBoxItems() { return FNames; }
  char32_t LastKey() const { return FLastKey; }
  bool Searching() const { return FSearching; }

  // Handlers, named as the window binds them.
  void FormCreate(TObject* Sender);
  void FormDestroy(TObject* Sender);
  void FormKeyDown(TObject* Sender, int& Key);
  void FormKeyPress(TObject* Sender, char32_t& Key);
  void ExtKeyPress(TObject* Sender, char32_t& Key);
  void FormResize(TObject* Sender);
  void RunClick(TObject* Sender);
  void sAboutClick(TObject* Sender);
  void DirKeyDown(TObject* Sender, int& Key);
  void ListBoxClick(TObject* Sender);
  void DBGrid2DrawDataCell(TObject* Sender, const TRect& Rect, TField* Field, TGridDrawState State);
  void DBGrid2KeyDown(TObject* Sender, int& Key);
  void DeleteSelectedFile();
  void KvDirScanFileFound(TObject* Sender, const std::string& Filename, int64_t Size, int Attr, TDateTime Time);
  void KvDirScanProgress(TObject* Sender);
  void ClearFileList();

protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;
  void resizeEvent(QResizeEvent* AEvent) override;
  void closeEvent(QCloseEvent* AEvent) override;

private:
  void CreateControls();
  void CreateComponents();
  void UpdateListAndCounter();
  void ResetGroupView();
  // The recorded copy in the table's current row, or nullptr when the row shows none.
  TFileRec* CurrentCopy();
  // The control of the window that a key event for AWidget belongs to.
  QWidget* ControlOf(QObject* AWidget) const;

  TComponent FOwner;
  std::unique_ptr<TKvDirScan> FKvDirScan;
  std::unique_ptr<TRegSys> FRegSys;
  std::unique_ptr<TKvAbout> FKvAbout;
  std::unique_ptr<TPathDlg> FPathDlg1;
  std::unique_ptr<TMemTab> FMemTab2;
  std::unique_ptr<TLargeintField> FMemTab2Size;
  std::unique_ptr<TDateTimeField> FMemTab2Time;
  std::unique_ptr<TStringField> FMemTab2Path;
  std::unique_ptr<TStringField> FMemTab2Flag;
  std::unique_ptr<TDataSource> FDataSource2;
  // The record of FFileList behind each row of MemTab2 (row n at [n - 1]): the table keeps
  // only the first 250 characters of a path, deletion needs all of it.
  std::vector<size_t> FGroupRows;
  TFileList FFileList;
  TNameListModel* FNames = nullptr;
  const QEvent* FKeyEvent = nullptr;   // the key press being delivered, and where it went first
  QPointer<QWidget> FKeyTarget;
  QTimer* FRefresh = nullptr;
  char32_t FLastKey = 0;
  bool FSearching = false;
  bool FCounterDirty = false;
  bool FCloseAfterRun = false;
  bool FDestroyed = false;
};
