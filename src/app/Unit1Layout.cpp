// The window's controls: the top bar of inputs, the list of names, the group view (built
// in Unit1GroupView.cpp) and the counter, at their designed places.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <limits>

#include "app/NameListModel.h"
#include "app/Unit1.h"
#include "qt/DBGrid.h"
#include "qt/Guarded.h"

namespace {

const char* const ExtItems[] = {"*.ZIP", "*.ARJ", "*.MP3", "*.AVI", "*.MOV", "*.RAR",
                                "*.EXE", "*.TXT", "*.HTM", "*.PAS", "*.SQL", "*.*"};
const char* const SizItems[] = {"0",   "1",   "2",   "5",    "10",   "20",  "50",
                                "100", "200", "500", "1000", "2000", "5000"};

// The controls of the top bar left of the folder box at their designed places. The places
// fit the designed font; where a text needs more room here, its control widens and the
// ones after it move right (the folder box gives up that room, see FormResize). Returns
// how far the folder box moved from ADirLeft.
int PlaceTopBarLeft(QWidget* ACDate, QWidget* ACSize, QWidget* ALabel2, QWidget* ASiz, QWidget* AExt,
                    QWidget* ADir, int ADirLeft) {
  const struct {
    QWidget* Control;
    int Left, Width;
    bool FitsText;
  } places[] = {{ACDate, 0, 85, true},
                {ACSize, 88, 85, true},
                {ALabel2, 176, 55, true},
                {ASiz, 232, 49, false},
                {AExt, 284, 61, false}};
  int shift = 0;
  for (const auto& p : places) {
    const int width = p.FitsText ? std::max(p.Width, p.Control->sizeHint().width()) : p.Width;
    p.Control->setGeometry(p.Left + shift, p.Control->y(), width, p.Control->height());
    shift += width - p.Width;
  }
  ADir->move(ADirLeft + shift, ADir->y());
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

  CreateTopBar(layout);
  CreateMatchBar(layout);

  // The list of names, the splitter and the group view.
  Splitter1 = new QSplitter(Qt::Horizontal, this);
  Splitter1->setObjectName("Splitter1");
  Splitter1->setHandleWidth(3);
  Splitter1->setChildrenCollapsible(false);
  layout->addWidget(Splitter1, 1);
  CreateNameList();
  CreateGroupView(f);
  Splitter1->setSizes({124, 548});
  Splitter1->setStretchFactor(1, 1);
  setTabOrder(ListBox, DBGrid2);
  // Which of the two tab stops has the focus shows at a glance: its frame in the
  // selection colour, the other's in a quiet one.
  for (QWidget* w : {static_cast<QWidget*>(ListBox), static_cast<QWidget*>(DBGrid2)})
    w->setStyleSheet(QStringLiteral("#%1 { border: 2px solid palette(mid); } #%1:focus { border: 2px solid "
                                    "palette(highlight); }")
                         .arg(w->objectName()));
  CreateShortcuts();
  CreateCleanupBar(layout);

  Label1 = new QLabel(this);
  Label1->setObjectName("Label1");
  Label1->setFixedHeight(13);
  Label1->setAlignment(Qt::AlignCenter);
  Label1->setStyleSheet("QLabel { color: maroon; }");
  Label1->setToolTip(
      "Names listed / files recorded. Entries whose names begin with a dot (hidden files and folders) are "
      "not searched.");
  layout->addWidget(Label1);
  SearchNote = new QLabel(Label1);
  SearchNote->setObjectName("SearchNote");
  SearchNote->setStyleSheet("QLabel { color: maroon; }");
  auto* noteRow = new QHBoxLayout(Label1);
  noteRow->setContentsMargins(0, 0, 4, 0);
  noteRow->addStretch(1);
  noteRow->addWidget(SearchNote);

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

void TForm1::CreateNameList() {
  // The list of names, and under it a note saying which names it shows when a filter or
  // another order is on (hidden otherwise).
  NamesPanel = new QWidget(Splitter1);
  NamesPanel->setObjectName("NamesPanel");
  auto* column = new QVBoxLayout(NamesPanel);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  ListBox = new QListView(NamesPanel);
  ListBox->setObjectName("ListBox");
  FNames = new TNameListModel(ListBox);
  ListBox->setModel(FNames);
  ListBox->setUniformItemSizes(true);
  ListBox->setSelectionMode(QAbstractItemView::SingleSelection);
  ListBox->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ListBox->setFocusPolicy(Qt::StrongFocus);
  column->addWidget(ListBox, 1);
  NameNote = new QLabel(NamesPanel);
  NameNote->setObjectName("NameNote");
  NameNote->setWordWrap(true);
  NameNote->setContentsMargins(2, 1, 2, 1);
  NameNote->setStyleSheet("QLabel { color: maroon; }");
  NameNote->setToolTip("Clean Up > Order Names and Only Names with\u2026 choose what the list shows");
  // As narrow as the list may get: the text wraps instead.
  QSizePolicy wrapping(QSizePolicy::Ignored, QSizePolicy::Preferred);
  wrapping.setHeightForWidth(true);
  NameNote->setSizePolicy(wrapping);
  NameNote->hide();
  column->addWidget(NameNote);
  connect(FNames, &QAbstractItemModel::layoutChanged, this, [this] { NamesChanged(); });
  connect(FNames, &QAbstractItemModel::modelReset, this, [this] { NamesChanged(); });
}

void TForm1::CreateShortcuts() {
  // The folder and mask boxes are no tab stops: Ctrl+L reaches the folder box, as in file
  // managers and browsers, and Ctrl+M the mask box; each selects its text for typing over.
  auto focusing = [this](QKeySequence AKeys, QLineEdit* ABox) {
    auto* s = new QShortcut(AKeys, this);
    s->setContext(Qt::WindowShortcut);
    connect(s, &QShortcut::activated, this, [ABox] {
      ABox->setFocus(Qt::ShortcutFocusReason);
      ABox->selectAll();
    });
  };
  focusing(QKeySequence(Qt::CTRL | Qt::Key_L), Dir);
  focusing(QKeySequence(Qt::CTRL | Qt::Key_M), Ext->lineEdit());
}

void TForm1::CreateTopBar(QVBoxLayout* ALayout) {
  // The top bar: fixed places, none of its controls is a tab stop.
  Panel2 = new QWidget(this);
  Panel2->setObjectName("Panel2");
  Panel2->setFixedHeight(25);
  ALayout->addWidget(Panel2);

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
  const int shift = PlaceTopBarLeft(CDate, CSize, Label2, Siz, Ext, Dir, DirLeft);
  setMinimumWidth(445 + shift + DirMinWidth);
  for (QWidget* w : {static_cast<QWidget*>(CDate), static_cast<QWidget*>(CSize), static_cast<QWidget*>(Siz),
                     static_cast<QWidget*>(Ext), static_cast<QWidget*>(Dir), static_cast<QWidget*>(Run),
                     static_cast<QWidget*>(sAbout)})
    w->setFocusPolicy(Qt::ClickFocus);
  Siz->lineEdit()->setFocusPolicy(Qt::ClickFocus);
  Ext->lineEdit()->setFocusPolicy(Qt::ClickFocus);
}
