#include "app/Unit1.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <limits>

#include "TwinsweepVersion.h"
#include "about/KvAbout.h"
#include "app/GroupTable.h"
#include "app/Remover.h"
#include "qt/Dialogs.h"
#include "fscomp/KvDir.h"
#include "fscomp/PathDlg.h"
#include "qt/Application.h"
#include "qt/Guarded.h"
#include "qt/NameListModel.h"
#include "qt/Text.h"
#include "rtl/DateTime.h"
#include "rtl/Hooks.h"
#include "rtl/SysUtils.h"
#include "settings/RegSys.h"

namespace {

const char* const ExtItems[] = {"*.ZIP", "*.ARJ", "*.MP3", "*.AVI", "*.MOV", "*.RAR",
                                "*.EXE", "*.TXT", "*.HTM", "*.PAS", "*.SQL", "*.*"};
const char* const SizItems[] = {"0", "1", "2", "5", "10", "20", "50", "100", "200", "500", "1000", "2000", "5000"};

// Qt key to the virtual-key code the handlers expect; 0 for keys they never look at.
int VirtualKey(const QKeyEvent* AEvent) {
  const int k = AEvent->key();
  if (k >= Qt::Key_A && k <= Qt::Key_Z) return k;
  if (k >= Qt::Key_0 && k <= Qt::Key_9) return k;
  if (k >= Qt::Key_F1 && k <= Qt::Key_F24) return 112 + (k - Qt::Key_F1);
  switch (k) {
    case Qt::Key_Tab: case Qt::Key_Backtab: return VK_TAB;
    case Qt::Key_Return: case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Delete: return VK_DELETE;
    case Qt::Key_Backspace: return 8;
    case Qt::Key_Space: return 32;
    case Qt::Key_PageUp: return 33;
    case Qt::Key_PageDown: return 34;
    case Qt::Key_End: return 35;
    case Qt::Key_Home: return 36;
    case Qt::Key_Left: return 37;
    case Qt::Key_Up: return 38;
    case Qt::Key_Right: return 39;
    case Qt::Key_Down: return 40;
    case Qt::Key_Insert: return 45;
    default: return 0;
  }
}

// The folder box's designed left edge, and the narrowest it may get: enough for a short
// path to be read and edited.
constexpr int DirLeft = 348;
constexpr int DirMinWidth = 120;

// The controls of the top bar left of the folder box at their designed places. The places
// fit the designed font; where a text needs more room here, its control widens and the
// ones after it move right (the folder box gives up that room, see FormResize). Returns
// how far the folder box moved.
int PlaceTopBarLeft(QWidget* ACDate, QWidget* ACSize, QWidget* ALabel2, QWidget* ASiz, QWidget* AExt, QWidget* ADir) {
  const struct {
    QWidget* Control;
    int Left, Width;
    bool FitsText;
  } places[] = {{ACDate, 0, 85, true}, {ACSize, 88, 85, true}, {ALabel2, 176, 55, true},
                {ASiz, 232, 49, false}, {AExt, 284, 61, false}};
  int shift = 0;
  for (const auto& p : places) {
    const int width = p.FitsText ? std::max(p.Width, p.Control->sizeHint().width()) : p.Width;
    p.Control->setGeometry(p.Left + shift, p.Control->y(), width, p.Control->height());
    shift += width - p.Width;
  }
  ADir->move(DirLeft + shift, ADir->y());
  return shift;
}

QString LeftToRight(const char* AText) { return QChar(0x200E) + QString(AText) + QChar(0x200E); }

// An input box holds whatever was stored or typed, however long.
constexpr int NoLengthLimit = std::numeric_limits<int>::max();

// An editable box with a list to choose from. It keeps exactly what was typed: no
// completion (which would rewrite "*" as "*.ZIP" while typing), and without a completer the
// box matches its items case-sensitively, so "*.txt" is not turned into the item "*.TXT"
// when the focus leaves.
QComboBox* MakeCombo(QWidget* AParent, const char* const* AItems, size_t ACount) {
  auto* c = new QComboBox(AParent);
  c->setEditable(true);
  c->setInsertPolicy(QComboBox::NoInsert);
  c->setCompleter(nullptr);
  c->lineEdit()->setMaxLength(NoLengthLimit);
  for (size_t i = 0; i < ACount; ++i) c->addItem(AItems[i]);
  return c;
}

}  // namespace

TForm1::TForm1(QWidget* AParent) : QWidget(AParent) {
  // Reading the window's description: components and controls with their stored settings,
  // then every component's Loaded, then the creation handler.
  FOwner.SetName("Form1");
  FOwner.BeginLoading();
  CreateControls();
  CreateComponents();
  FOwner.LoadedAll();
  FormCreate(nullptr);
  qApp->installEventFilter(this);
}

TForm1::~TForm1() {
  qApp->removeEventFilter(this);
  FGroup->StopComparing();
  // The grid outlives the components (it is a child widget): detach it first.
  DBGrid2->SetDataSource(nullptr);
  // A failed save is shown like any other error; it must not escape a destructor.
  try {
    FormDestroy(nullptr);
  } catch (const std::exception& e) {
    TApplication::HandleException(e);
  }
}

void TForm1::CreateControls() {
  setObjectName("Form1");
  move(236, 102);
  resize(675, 460);
  // "MS Sans Serif" 8 pt where it exists, else the narrowest look-alike at hand, so the
  // captions fit the fixed places of the top bar.
  QFont f;
  f.setFamilies({"MS Sans Serif", "Liberation Sans", "Arial", "DejaVu Sans Condensed", "DejaVu Sans"});
  f.setPixelSize(11);
  setFont(f);
  setToolTip("Esc - Cancel");

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  // The top bar: fixed places, none of its controls is a tab stop.
  Panel2 = new QWidget(this);
  Panel2->setObjectName("Panel2");
  Panel2->setFixedHeight(25);
  layout->addWidget(Panel2);

  // The box stands right of its text: a right-to-left check box, with the caption marked
  // left-to-right so it still reads "1 Check Time".
  CDate = new QCheckBox(LeftToRight("&1 Check Time"), Panel2);
  CDate->setObjectName("CDate");
  CDate->setGeometry(0, 2, 85, 17);
  CDate->setLayoutDirection(Qt::RightToLeft);  // text left of the box
  CDate->setToolTip("Check Time");
  CSize = new QCheckBox(LeftToRight("&2 Check Size"), Panel2);
  CSize->setObjectName("CSize");
  CSize->setGeometry(88, 2, 85, 17);
  CSize->setLayoutDirection(Qt::RightToLeft);
  CSize->setToolTip("Check Size");
  Label2 = new QLabel("&3 Size KB >", Panel2);
  Label2->setObjectName("Label2");
  Label2->setGeometry(176, 4, 55, 13);
  Label2->setToolTip("File size");
  Siz = MakeCombo(Panel2, SizItems, std::size(SizItems));
  Siz->setObjectName("Siz");
  Siz->setGeometry(232, 2, 49, 21);
  Siz->setToolTip("File size");
  Siz->setEditText("0");
  Label2->setBuddy(Siz);
  Ext = MakeCombo(Panel2, ExtItems, std::size(ExtItems));
  Ext->setObjectName("Ext");
  Ext->setGeometry(284, 2, 61, 21);
  Ext->setToolTip("File extension");
  Ext->setEditText("*.ZIP");
  Dir = new QLineEdit("Dir", Panel2);
  Dir->setObjectName("Dir");
  Dir->setMaxLength(NoLengthLimit);
  Dir->setGeometry(348, 2, 233, 21);
  Dir->setStyleSheet("QLineEdit { background: yellow; color: black; }");
  Dir->setToolTip("F2 - Select path");
  Run = new QPushButton("&0 Search", Panel2);
  Run->setObjectName("Run");
  Run->setGeometry(584, 2, 57, 21);
  QFont bold = Run->font();
  bold.setBold(true);
  Run->setFont(bold);
  Run->setToolTip("Search files");
  sAbout = new QToolButton(Panel2);
  sAbout->setObjectName("sAbout");
  sAbout->setText("?");
  sAbout->setAutoRaise(true);
  sAbout->setGeometry(644, 2, 21, 21);
  // Every control of the top bar stays usable: the window is never narrower than the bar
  // with a folder box of DirMinWidth.
  const int shift = PlaceTopBarLeft(CDate, CSize, Label2, Siz, Ext, Dir);
  setMinimumWidth(445 + shift + DirMinWidth);
  for (QWidget* w : {static_cast<QWidget*>(CDate), static_cast<QWidget*>(CSize), static_cast<QWidget*>(Siz),
                     static_cast<QWidget*>(Ext), static_cast<QWidget*>(Dir), static_cast<QWidget*>(Run),
                     static_cast<QWidget*>(sAbout)})
    w->setFocusPolicy(Qt::ClickFocus);
  Siz->lineEdit()->setFocusPolicy(Qt::ClickFocus);
  Ext->lineEdit()->setFocusPolicy(Qt::ClickFocus);

  // The list of names, the splitter and the group view.
  Splitter1 = new QSplitter(Qt::Horizontal, this);
  Splitter1->setObjectName("Splitter1");
  Splitter1->setHandleWidth(3);
  Splitter1->setChildrenCollapsible(false);
  layout->addWidget(Splitter1, 1);
  ListBox = new QListView(Splitter1);
  ListBox->setObjectName("ListBox");
  FNames = new TNameListModel(ListBox);
  ListBox->setModel(FNames);
  ListBox->setUniformItemSizes(true);
  ListBox->setSelectionMode(QAbstractItemView::SingleSelection);
  ListBox->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ListBox->setFocusPolicy(Qt::StrongFocus);
  CreateGroupView(f);
  Splitter1->setSizes({124, 548});
  Splitter1->setStretchFactor(1, 1);
  setTabOrder(ListBox, DBGrid2);

  Label1 = new QLabel(this);
  Label1->setObjectName("Label1");
  Label1->setFixedHeight(13);
  Label1->setAlignment(Qt::AlignCenter);
  Label1->setStyleSheet("QLabel { color: maroon; }");
  layout->addWidget(Label1);

  connect(Run, &QPushButton::clicked, this, [this] { RunClick(&FOwner); });
  connect(sAbout, &QToolButton::clicked, this, [this] { Guarded([this] { sAboutClick(&FOwner); }); });
  connect(ListBox->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& ACurrent) {
            if (ACurrent.isValid()) Guarded([this] { ListBoxClick(&FOwner); });
          });

  // The list and the counter follow a walk a few times a second, not once per file.
  FRefresh = new QTimer(this);
  FRefresh->setInterval(100);
  connect(FRefresh, &QTimer::timeout, this, [this] { UpdateListAndCounter(); });
}

void TForm1::CreateComponents() {
  FKvDirScan = std::make_unique<TKvDirScan>(&FOwner);
  FKvDirScan->SetName("KvDirScan");
  FKvDirScan->SetFileSpec("*.*");
  FKvDirScan->SetSubdirectories(true);
  FKvDirScan->OnFileFound = [this](TObject* s, const std::string& f, int64_t sz, int a, TDateTime t) {
    KvDirScanFileFound(s, f, sz, a, t);
  };
  FKvDirScan->OnProgress = [this](TObject* s) { KvDirScanProgress(s); };

  // The group view's table: MemTab2 with its four fields; Size holds 64-bit sizes.
  FGroup = std::make_unique<TGroupTable>(&FOwner);
  DBGrid2->SetDataSource(FGroup->DataSource());
  FDeleter = std::make_unique<TDeleteRemover>();
  FTrasher = std::make_unique<TTrashRemover>();

  FRegSys = std::make_unique<TRegSys>(&FOwner);
  FRegSys->SetName("RegSys");
  FRegSys->SetOpenKey("\\Software\\Twinsweep\\");

  // The folder picker behind F2 in the folder box.
  FPathDlg1 = std::make_unique<TPathDlg>(&FOwner);
  FPathDlg1->SetName("PathDlg1");
  FPathDlg1->SetTitle("Select path");
  FPathDlg1->SetRootItem(riNone);
  FPathDlg1->SetFlags({pdfReturnOnlyFSDirs});
  FPathDlg1->SetEnableNew(false);
  FPathDlg1->SetEnableDel(false);

  // The product identity and the format overrides it applies when loaded.
  FKvAbout = std::make_unique<TKvAbout>(&FOwner);
  FKvAbout->SetName("KvAbout");
  FKvAbout->SetSetCurrencyString(" р.");
  FKvAbout->SetSetThousandSeparator(",");
  FKvAbout->SetSetDecimalSeparator(".");
  FKvAbout->SetSetDateSeparator(".");
  FKvAbout->SetSetShortDateFormat("dd.mm.yyyy");
  FKvAbout->SetSetTimeSeparator(":");
  FKvAbout->SetSetShortTimeFormat("hh:mm");
  FKvAbout->SetSetLongTimeFormat("hh:mm:ss");
  FKvAbout->SetProductName("Twinsweep");
  FKvAbout->SetVersion(TWINSWEEP_VERSION_TEXT);
  FKvAbout->SetCopyright("Copyright (c) 2026 The Twinsweep developers");
  FKvAbout->SetComments("Twinsweep");
  FKvAbout->SetHintFontSize(24);
  FKvAbout->SetHintBackColor(clLime);
}

void TForm1::FormCreate(TObject*) {
  setWindowTitle(ToQ(FKvAbout->ProductName() + " " + FKvAbout->Version()));
  FormatSettings().LongTimeFormat = "hh:mm:ss";
  FFileList.Clear();
  // The remembered inputs; the home folder stands for the first start.
  const std::string home = HomeDirectory() == "/" ? "/" : HomeDirectory() + "/";
  Dir->setText(ToQ(FRegSys->LoadString("Dir", home)));
  Ext->setEditText(ToQ(FRegSys->LoadString("Ext", "*.*")));
  Siz->setEditText(ToQ(FRegSys->LoadString("Siz", "0")));
  CDate->setChecked(FRegSys->LoadBool("Date", false));
  CSize->setChecked(FRegSys->LoadBool("Size", false));
}

void TForm1::FormDestroy(TObject*) {
  if (FDestroyed) return;
  FDestroyed = true;
  FGroup->Table()->Close();
  ClearFileList();
  FRegSys->SaveString("Dir", ToStd(Dir->text()));
  FRegSys->SaveString("Ext", ToStd(Ext->currentText()));
  FRegSys->SaveString("Siz", ToStd(Siz->currentText()));
  FRegSys->SaveBool("Date", CDate->isChecked());
  FRegSys->SaveBool("Size", CSize->isChecked());
}

void TForm1::ClearFileList() {
  if (FGroup) FGroup->ForgetRecords();  // the rows' records go with the list
  FFileList.Clear();
}

void TForm1::UpdateListAndCounter() {
  FNames->Flush();
  if (!FCounterDirty) return;
  FCounterDirty = false;
  Label1->setText(QString::number(FFileList.ListedCount()) + " / " + QString::number(FFileList.Count()));
}

void TForm1::RunClick(TObject*) {
  if (FSearching) return;
  ClearFileList();
  FLastKey = 0;
  FNames->Clear();
  ResetGroupView();
  Label1->clear();  // a run that records nothing must not show the last run's counts
  FKvDirScan->SetFileSpec(ToStd(Ext->currentText()));
  FKvDirScan->SetDirectory(ToStd(Dir->text()));
  Run->setEnabled(false);
  FSearching = true;
  FRefresh->start();
  std::exception_ptr error;
  try {
    FKvDirScan->Scan();
  } catch (...) {
    error = std::current_exception();
  }
  FRefresh->stop();
  UpdateListAndCounter();
  if (!error) Beep(500, 50);
  // However the run ended, the button comes back; an error then goes to the default handler.
  Run->setEnabled(true);
  FSearching = false;
  if (!error) {
    // The list takes the focus without choosing a name: a list without a current item would
    // make its first one current on focus, filling the grid unasked.
    if (!ListBox->currentIndex().isValid()) ListBox->setCurrentIndex(QModelIndex());
    ListBox->setFocus();
  } else {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      TApplication::HandleException(e);
    }
  }
  if (FCloseAfterRun) QTimer::singleShot(0, this, &QWidget::close);
}

void TForm1::KvDirScanFileFound(TObject*, const std::string& Filename, int64_t Size, int, TDateTime Time) {
  if (FLastKey == 27) FKvDirScan->Stop();
  if (!FFileList.Root().Valid) FFileList.SetRoot(FKvDirScan->Root());
  const TFoundResult r = RecordFoundFile(FFileList, Filename, Size, Time, ToStd(Siz->currentText()),
                                         CDate->isChecked(), CSize->isChecked(), FKvDirScan->FoundIdentity());
  if (r == frSkipped) return;
  if (r == frListed) FNames->Add(FFileList.Listed().back());
  FCounterDirty = true;
}

void TForm1::KvDirScanProgress(TObject*) {}

void TForm1::sAboutClick(TObject*) { FKvAbout->ShowAboutBox("", true); }

void TForm1::DirKeyDown(TObject*, int& Key) {
  if (Key != VK_F2) return;
  FPathDlg1->SetDirectory(ToStd(Dir->text()));
  if (FPathDlg1->Execute()) Dir->setText(ToQ(FPathDlg1->Directory()));
}

void TForm1::FormKeyDown(TObject*, int& Key) {
  if (Key == VK_TAB && ControlOf(QApplication::focusWidget()) == DBGrid2) {
    Key = 0;
    ListBox->setFocus(Qt::TabFocusReason);
  }
}

void TForm1::FormKeyPress(TObject*, char32_t& Key) { FLastKey = Key; }

void TForm1::ExtKeyPress(TObject*, char32_t& Key) {
  if (Key != 13) return;
  Key = 0;
  // Posted, as the platform's next-control message: focus the next tab stop.
  QTimer::singleShot(0, this, [this] { focusNextChild(); });
}

void TForm1::FormResize(TObject*) {
  const int w = frameGeometry().width();
  sAbout->move(w - 30, sAbout->y());
  Run->move(w - 90, Run->y());
  // The box keeps its designed right edge (W - 97), also when wider texts moved it right.
  Dir->resize(std::max(1, w - 445 - (Dir->x() - DirLeft)), Dir->height());
}

void TForm1::resizeEvent(QResizeEvent* AEvent) {
  QWidget::resizeEvent(AEvent);
  FormResize(&FOwner);
}

void TForm1::closeEvent(QCloseEvent* AEvent) {
  // The run is a call nested in the search button's click: the window closes when it has
  // ended, and closing asks it to end.
  if (FSearching) {
    FCloseAfterRun = true;
    FKvDirScan->Stop();
    AEvent->ignore();
    return;
  }
  // No file is read for a closed window.
  FGroup->StopComparing();
  QWidget::closeEvent(AEvent);
}

QWidget* TForm1::ControlOf(QObject* AObject) const {
  for (QObject* o = AObject; o; o = o->parent()) {
    if (o == Dir || o == Ext || o == Siz || o == CDate || o == CSize || o == ListBox || o == DBGrid2 || o == Run ||
        o == sAbout)
      return static_cast<QWidget*>(o);
    if (o == this) return nullptr;
  }
  return nullptr;
}

bool TForm1::eventFilter(QObject* AWatched, QEvent* AEvent) {
  if (GridMenuEvent(AWatched, AEvent)) return true;
  if (AEvent->type() == QEvent::ShortcutOverride || AEvent->type() == QEvent::KeyRelease) FKeyEvent = nullptr;
  if (AEvent->type() != QEvent::KeyPress || !AWatched->isWidgetType()) return false;
  auto* w = static_cast<QWidget*>(AWatched);
  if (w->window() != this) return false;
  // A key the focused control leaves alone travels up to its parents, passing this filter
  // again: the handlers see each key once, at the control it was meant for.
  if (AEvent == FKeyEvent && FKeyTarget && w->isAncestorOf(FKeyTarget)) return false;
  FKeyEvent = AEvent;
  FKeyTarget = w;
  auto* ke = static_cast<QKeyEvent*>(AEvent);
  QWidget* control = ControlOf(w);

  // Key down: the window first (it previews every key), then the control's own handler.
  int key = VirtualKey(ke);
  if (key != 0) {
    FormKeyDown(&FOwner, key);
    if (key == 0) return true;
    if (control == DBGrid2) Guarded([&] { DBGrid2KeyDown(&FOwner, key); });
    if (control == Dir) Guarded([&] { DirKeyDown(&FOwner, key); });
    if (key == 0) return true;
  }

  // Character keys: the window's handler first, then the inputs' shared one.
  const QString text = ke->text();
  if (text.isEmpty()) return false;
  char32_t ch = text.toUcs4().value(0);
  if (ch == 0) return false;
  FormKeyPress(&FOwner, ch);
  if (ch == 0) return true;
  if (control == Dir || control == Ext || control == Siz || control == CDate || control == CSize) {
    ExtKeyPress(&FOwner, ch);
    if (ch == 0) return true;
  }
  return false;
}
