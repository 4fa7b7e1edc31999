/*
 * Builds the modal about box, fills its labels with the product's identity and the machine's
 * figures, and sizes and places the window around those texts. The constructor lays out
 * placeholder captions and raises the wait cursor; Fill then puts in the real values, and showing
 * the box fits it again, centres it and takes the cursor down. Texts go through one fitting helper
 * that keeps the whole string beside a shortened one, so fitting can be repeated as the window
 * frame becomes known. An application-wide event filter turns character keys into a rejecting
 * close. InstallAboutBox registers the presenter that runs this sequence for TKvAbout.
 */
#include "about/KvAboutBox.h"

#include <QApplication>
#include <QFrame>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStyle>
#include <QWindow>
#include <algorithm>
#include <functional>
#include <limits>

#include "about/KvAbout.h"
#include "about/ScreenProbes.h"
#include "qt/Applets.h"
#include "qt/Text.h"

namespace {

// The hidden text, each byte combined with HiddenKey by exclusive or, so it does not show
// up among the program's strings.
constexpr unsigned char HiddenKey = 0x5A;
// There is no terminating zero: the reader walks exactly the array's 12 bytes, so the size and the
// initializer must change together.
constexpr unsigned char HiddenText[12] = {0x11, 0x2C, 0x7A, 0x2D, 0x3B, 0x29,
                                          0x7A, 0x32, 0x3F, 0x28, 0x3F, 0x7B};

// The designed size, and the base for growth: wider boxes are computed as a difference from
// ClientWidth. The literals 325, 324 and 281 used for the comments, the bevel and the centred
// labels are their widths at exactly 341 pixels, so these values must change together.
constexpr int ClientWidth = 341;
constexpr int ClientHeight = 314;
constexpr int CopyrightCapacity = 255;
// Dynamic property set by PlaceLabel and read by FitToTexts, which skips a label whose value is
// false or absent. That keeps the icon and the three centred captions out of the width
// calculation.
const char* const AutoSizeProperty = "twinsweepAutoSize";
// A label whose text had to be shortened keeps its whole text here, and the shortened
// one, so that a second fitting starts from the whole text again.
const char* const WholeTextProperty = "twinsweepWholeText";
const char* const ShownTextProperty = "twinsweepShownText";
constexpr int RightMargin = 8;

// The stored whole text counts only while the label still shows the shortened text made from it.
// After a plain setText with something else the two differ, so the stale properties are ignored
// and the new text is taken as whole.
QString WholeText(const QLabel* ALabel) {
  const QString shown = ALabel->property(ShownTextProperty).toString();
  if (!shown.isEmpty() && shown == ALabel->text()) return ALabel->property(WholeTextProperty).toString();
  return ALabel->text();
}

// Gives ALabel a new whole text, forgetting the one it had shortened.
void SetWholeText(QLabel* ALabel, const QString& AText) {
  // Setting an invalid QVariant removes a dynamic property, so no trace of the earlier shortening
  // is left for WholeText to find.
  ALabel->setProperty(WholeTextProperty, QVariant());
  ALabel->setProperty(ShownTextProperty, QVariant());
  ALabel->setToolTip(QString());
  ALabel->setText(AText);
}

// Shows ALabel's whole text if it fits in AWidth pixels, else the text shortened in the
// middle with the whole text as its tooltip.
void FitText(QLabel* ALabel, int AWidth) {
  // Read before anything is reset, because the properties cleared below are what tells a shortened
  // text from a whole one.
  const QString whole = WholeText(ALabel);
  ALabel->setText(whole);
  ALabel->setProperty(ShownTextProperty, QVariant());
  ALabel->setToolTip(QString());
  // Pixels the label needs beyond the text itself. It has to be measured while the whole text is
  // set, and it is taken off the space for the shortened text: with AWidth 200 and an extra of 4,
  // the text is elided to 196 pixels.
  const int extra = ALabel->sizeHint().width() - ALabel->fontMetrics().horizontalAdvance(whole);
  if (ALabel->sizeHint().width() <= AWidth) return;
  const QString shown = ALabel->fontMetrics().elidedText(whole, Qt::ElideMiddle, std::max(AWidth - extra, 1));
  ALabel->setText(shown);
  ALabel->setProperty(WholeTextProperty, whole);
  ALabel->setProperty(ShownTextProperty, shown);
  ALabel->setToolTip(whole);
}

// A label with the click of the toolkit's labels: left button released over it.
class TClickLabel : public QLabel {
 public:
  using QLabel::QLabel;
  std::function<void()> OnClick;

 protected:
  void mouseReleaseEvent(QMouseEvent* AEvent) override {
    QLabel::mouseReleaseEvent(AEvent);
    // A label that received the press also gets the release when the pointer has been dragged off
    // it, hence the test against rect(): leaving the label before letting go cancels the click.
    if (AEvent->button() == Qt::LeftButton && rect().contains(AEvent->position().toPoint()) && OnClick)
      OnClick();
  }
};

// Reports the buttons still held at the time of the event: on a press that includes the button
// just pressed, on a release it no longer includes the one let go.
TShiftState ShiftOf(const QMouseEvent* AEvent, bool ADouble) {
  TShiftState s;
  const Qt::KeyboardModifiers mods = AEvent->modifiers();
  if (mods & Qt::ShiftModifier) s.Include(TShiftStateItem::ssShift);
  if (mods & Qt::AltModifier) s.Include(TShiftStateItem::ssAlt);
  if (mods & Qt::ControlModifier) s.Include(TShiftStateItem::ssCtrl);
  const Qt::MouseButtons buttons = AEvent->buttons();
  if (buttons & Qt::LeftButton) s.Include(TShiftStateItem::ssLeft);
  if (buttons & Qt::RightButton) s.Include(TShiftStateItem::ssRight);
  if (buttons & Qt::MiddleButton) s.Include(TShiftStateItem::ssMiddle);
  if (ADouble) s.Include(TShiftStateItem::ssDouble);
  return s;
}

// False for buttons the box has no name for, such as the side buttons; AResult is then left unset
// and must not be read.
bool ButtonOf(Qt::MouseButton AButton, TMouseButton& AResult) {
  switch (AButton) {
    case Qt::LeftButton:
      AResult = TMouseButton::mbLeft;
      return true;
    case Qt::RightButton:
      AResult = TMouseButton::mbRight;
      return true;
    case Qt::MiddleButton:
      AResult = TMouseButton::mbMiddle;
      return true;
    default:
      return false;
  }
}

// The image control: a picture with the toolkit's mouse-down and mouse-up events.
class TImage : public QLabel {
 public:
  using QLabel::QLabel;
  using TMouseEvent = std::function<void(TMouseButton, TShiftState, int, int)>;
  TMouseEvent OnMouseDown;
  TMouseEvent OnMouseUp;

 protected:
  // The base handlers are not called, so the event stays accepted and does not travel on to the
  // dialog. Qt sends the second press of a double click as a double-click event, which is why that
  // one is also routed to OnMouseDown, with ssDouble added.
  void mousePressEvent(QMouseEvent* AEvent) override { Fire(OnMouseDown, AEvent, false); }
  void mouseDoubleClickEvent(QMouseEvent* AEvent) override { Fire(OnMouseDown, AEvent, true); }
  void mouseReleaseEvent(QMouseEvent* AEvent) override { Fire(OnMouseUp, AEvent, false); }

 private:
  static void Fire(const TMouseEvent& AHandler, QMouseEvent* AEvent, bool ADouble) {
    TMouseButton button;
    if (!AHandler || !ButtonOf(AEvent->button(), button)) return;
    const QPoint p = AEvent->position().toPoint();
    AHandler(button, ShiftOf(AEvent, ADouble), p.x(), p.y());
  }
};

// The size is in pixels, not points, so the text keeps its proportion to the fixed pixel
// coordinates of the layout whatever the screen's density.
QFont BoxFont(int APixels) {
  QFont f(QStringLiteral("MS Sans Serif"));
  f.setPixelSize(APixels);
  return f;
}

// A label of the box at its designed place; an auto-size one grows with its text.
QLabel* PlaceLabel(QLabel* ALabel, const char* AName, int ALeft, int ATop, int AWidth, const QFont& AFont,
                   bool AAutoSize = true) {
  ALabel->setObjectName(QLatin1String(AName));
  ALabel->setTextFormat(Qt::PlainText);  // values come from the system: never markup
  ALabel->setFont(AFont);
  ALabel->setGeometry(ALeft, ATop, AWidth, 13);
  ALabel->setProperty(AutoSizeProperty, AAutoSize);
  // The designed width is only a start for these labels: the size hint replaces it at once, with
  // at least 1 pixel of width and the 13-pixel row height as floors.
  if (AAutoSize)
    ALabel->resize(std::max(ALabel->sizeHint().width(), 1), std::max(13, ALabel->sizeHint().height()));
  return ALabel;
}

// The program's icon, its mouse buttons bound to the box's handlers.
TImage* MakeIcon(TKvAboutBox* ABox) {
  auto* image = new TImage(ABox);
  image->setObjectName(QStringLiteral("Icon"));
  image->setGeometry(12, 8, 32, 32);
  // The handlers get a null Sender and do not use it. Capturing the box is sound because the icon
  // is its child and is destroyed with it.
  image->OnMouseDown = [ABox](TMouseButton b, TShiftState s, int x, int y) {
    ABox->IconMouseDown(nullptr, b, s, x, y);
  };
  image->OnMouseUp = [ABox](TMouseButton b, TShiftState s, int x, int y) {
    ABox->IconMouseUp(nullptr, b, s, x, y);
  };
  return image;
}

// The comments: read-only, selectable, always with a vertical scroll bar.
QPlainTextEdit* MakeComment(QWidget* AParent) {
  auto* memo = new QPlainTextEdit(AParent);
  memo->setObjectName(QStringLiteral("LComment"));
  memo->setGeometry(8, 68, 325, 45);
  memo->setReadOnly(true);
  memo->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  memo->setFocusPolicy(Qt::StrongFocus);
  memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  return memo;
}

}  // namespace

TKvAboutBox::TKvAboutBox(QWidget* AOwner) : QDialog(AOwner) {
  CreateControls();
  // Installed on the application because the focused control, not the dialog, receives the keys.
  // The filter therefore sees events of every window and has to sort out its own. FormCreate comes
  // last since it writes to controls that CreateControls has made.
  qApp->installEventFilter(this);
  FormCreate(nullptr);
}

TKvAboutBox::~TKvAboutBox() {
  qApp->removeEventFilter(this);
  // Override cursors form a stack, so each push needs one pop. This one covers a box that is
  // destroyed without having been shown.
  if (FWaitCursor) QApplication::restoreOverrideCursor();
}

void TKvAboutBox::CreateControls() {
  setObjectName(QStringLiteral("KvAboutBox"));
  setWindowTitle(QString::fromUtf8("Информация"));
  // A dialog frame with a title only: no system menu, no close button.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setWindowModality(Qt::ApplicationModal);
  setFixedSize(ClientWidth, ClientHeight);
  setFont(BoxFont(10));

  const QFont form = BoxFont(10);
  QFont bold = BoxFont(11);
  bold.setBold(true);
  QFont italic = BoxFont(11);
  italic.setItalic(true);
  QFont link = BoxFont(10);
  link.setUnderline(true);
  QFont link11 = BoxFont(11);
  link11.setUnderline(true);

  auto plain = [&](const char* AName, const QString& ACaption, int ALeft, int ATop, int AWidth,
                   const QFont& AFont) {
    return PlaceLabel(new QLabel(ACaption, this), AName, ALeft, ATop, AWidth, AFont);
  };
  // These captions span from 52 to 333, which leaves 8 pixels at the right of the designed box.
  // They are not auto-size: they follow the box's width instead of driving it.
  auto centred = [&](const char* AName, const QString& ACaption, int ATop, const QFont& AFont) {
    QLabel* l = PlaceLabel(new QLabel(ACaption, this), AName, 52, ATop, 281, AFont, false);
    l->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    return l;
  };
  auto clickable = [&](const char* AName, const QString& ACaption, int ALeft, int ATop, int AWidth,
                       const QFont& AFont, void (TKvAboutBox::*AHandler)(TObject*)) {
    auto* l = new TClickLabel(ACaption, this);
    l->OnClick = [this, AHandler] { (this->*AHandler)(nullptr); };
    return PlaceLabel(l, AName, ALeft, ATop, AWidth, AFont);
  };

  // Declared order; the rows of the layout follow below by position.
  ProductName = centred("ProductName", "Product", 8, bold);
  Version = centred("Version", "Version", 28, bold);
  Copyright = centred("Copyright", "Copyright", 48, italic);
  Bevel1 = new QFrame(this);
  Bevel1->setObjectName(QStringLiteral("Bevel1"));
  Bevel1->setFrameShape(QFrame::HLine);
  Bevel1->setFrameShadow(QFrame::Sunken);
  Bevel1->setGeometry(8, 131, 324, 2);
  Label1 = clickable("Label1", "System:", 21, 136, 37, link, &TKvAboutBox::Label1Click);
  OSName = plain("OSName", "OSName", 102, 136, 43, form);
  Label3 = plain("Label3", "CPU:", 21, 152, 25, form);
  CPUName = plain("CPUName", "CPUName", 102, 152, 50, form);
  Label4 = plain("Label4", "Memory:", 21, 168, 40, form);
  Memory = plain("Memory", "Memory", 102, 168, 37, form);
  Label5 = plain("Label5", "Hard disk:", 21, 216, 48, form);
  DiskFree0 = plain("DiskFree0", "DiskFree0", 102, 216, 48, form);
  Icon = MakeIcon(this);
  VFile = plain("VFile", "VFile", 68, 116, 23, form);
  VProduct = plain("VProduct", "VProduct", 232, 116, 44, form);
  Label8 = plain("Label8", "File:", 33, 116, 19, form);
  Label9 = plain("Label9", "Programm:", 169, 116, 50, form);
  SysDir = plain("SysDir", "SysDir", 102, 264, 30, form);
  WinDir = plain("WinDir", "WinDir", 102, 280, 32, form);
  TmpDir = plain("TmpDir", "TmpDir", 102, 296, 34, form);
  Label11 = plain("Label11", "Directory Sys:", 20, 264, 65, form);
  Label12 = plain("Label12", "Directory Win:", 20, 280, 67, form);
  Label13 = plain("Label13", "Directory Tmp:", 20, 296, 69, form);
  Label6 = clickable("Label6", "Computer:", 21, 232, 48, link, &TKvAboutBox::Label6Click);
  Comp = plain("Comp", "Comp", 102, 232, 27, form);
  Label7 = clickable("Label7", "User:", 21, 248, 25, link, &TKvAboutBox::Label7Click);
  User = plain("User", "User", 102, 248, 22, form);
  LComment = MakeComment(this);
  Label2 = plain("Label2", "Programm:", 21, 200, 50, form);
  MemApp = plain("MemApp", "MemApp", 102, 200, 42, form);
  Label10 = clickable("Label10", "Dispaly:", 20, 184, 37, link11, &TKvAboutBox::Label10Click);
  Display = plain("Display", "Display", 102, 184, 34, form);
  // Gives the comments the focus, so arrow and page keys scroll them while the dialog is open.
  LComment->setFocus();
}

// Without a screen there is no limit. Otherwise the result never drops below ClientWidth, even on
// a screen narrower than the designed box.
int TKvAboutBox::WidestWidth() const {
  const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
  if (!s) return std::numeric_limits<int>::max();
  const QMargins frame = FrameMargins();
  return std::max(ClientWidth, s->availableGeometry().width() - frame.left() - frame.right());
}

QMargins TKvAboutBox::FrameMargins() const {
  // The frame the window system holds for this window: some know it as soon as the window
  // exists, before it is shown (the show event comes before that), others only once it is
  // up; the widget's own frame strut counts too. Until one is known, the widest frame of the
  // other windows shown (none: no frame).
  QMargins own;
  // The window handle is null until the native window has been created, as it is during
  // construction and the first Fill.
  if (const QWindow* w = windowHandle()) own = w->frameMargins();
  const QRect inner = geometry(), outer = frameGeometry();
  own = QMargins(std::max(own.left(), inner.left() - outer.left()),
                 std::max(own.top(), inner.top() - outer.top()),
                 std::max(own.right(), outer.right() - inner.right()),
                 std::max(own.bottom(), outer.bottom() - inner.bottom()));
  // Null means all four margins are zero, which is taken as not known yet rather than as a
  // frameless window.
  if (!own.isNull()) return own;
  QMargins widest;
  for (const QWindow* w : QGuiApplication::topLevelWindows())
    if (w->isVisible() && w != windowHandle() &&
        w->frameMargins().left() + w->frameMargins().right() > widest.left() + widest.right())
      widest = w->frameMargins();
  return widest;
}

// Works in two passes: the auto-size labels first decide how wide the box must be, then the
// stretching controls and the centred captions take up that width. A label at x = 102 that needs
// 300 pixels ends at 402, so the box becomes 410 wide, 69 more than designed, and the comments
// grow from 325 to 394.
void TKvAboutBox::FitToTexts() {
  const int widest = WidestWidth();
  int right = 0;
  for (QLabel* l : findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
    if (!l->property(AutoSizeProperty).toBool()) continue;
    FitText(l, widest - RightMargin - l->x());
    const QSize hint = l->sizeHint();
    l->resize(std::max(hint.width(), 1), std::max(13, hint.height()));
    // QRect::right() is left + width - 1, so the added 1 gives the first pixel past the label.
    right = std::max(right, l->geometry().right() + 1);
  }
  // Including the present width keeps growth from an earlier fitting, so a repeated call does not
  // shrink the box when its texts get shorter. The limit is applied last and wins over everything
  // else.
  const int width = std::min(widest, std::max({ClientWidth, this->width(), right + RightMargin}));
  if (width != this->width()) {
    setFixedSize(width, ClientHeight);
    const int grown = width - ClientWidth;
    LComment->resize(325 + grown, LComment->height());
    Bevel1->resize(324 + grown, Bevel1->height());
  }
  // Done even when the box's width is unchanged, since the captions may have new texts. A caption
  // too long for its label is shortened, as it has no say in the box's width.
  for (QLabel* l : {ProductName, Version, Copyright}) {
    l->resize(281 + width - ClientWidth, l->height());
    FitText(l, l->width());
  }
}

void TKvAboutBox::FormCreate(TObject*) {
  // The flag makes a repeated call push the cursor only once, to match the single pop in FormShow
  // or the destructor.
  if (!FWaitCursor) QApplication::setOverrideCursor(Qt::WaitCursor);
  FWaitCursor = true;
  DiskFree0->setText(DisplayText(DiskText(GetDiskTotal("/"), GetDiskFree("/"))));
  // The application's icon is preferred, with the style's information symbol as fallback. If
  // neither gives a picture, the control keeps its designed 32 x 32 area and still receives the
  // mouse events.
  QIcon icon = QApplication::windowIcon();
  if (icon.isNull()) icon = style()->standardIcon(QStyle::SP_MessageBoxInformation);
  const QPixmap picture = icon.pixmap(32, 32);
  Icon->setPixmap(picture);
  if (!picture.isNull()) Icon->resize(Icon->sizeHint());
  FitToTexts();
}

void TKvAboutBox::FormShow(TObject*) {
  // Runs on every show event, but only the first finds the flag set; later ones must not pop a
  // cursor that someone else has pushed.
  if (!FWaitCursor) return;
  FWaitCursor = false;
  QApplication::restoreOverrideCursor();
}

// Closes with a rejected result, so even Enter makes the presenter's Show return false.
void TKvAboutBox::FormKeyPress(TObject*, char32_t& Key) {
  if (Key != 0) reject();
}

void TKvAboutBox::IconMouseDown(TObject*, TMouseButton, TShiftState Shift, int, int) {
  using enum TShiftStateItem;
  // The set must match exactly: right button with Shift, Ctrl and Alt. Another button held at the
  // same time, or a double click with its ssDouble, fails the comparison.
  if (Shift != TShiftState{ssRight, ssShift, ssCtrl, ssAlt}) return;
  // The caption is the whole copyright, not the shortened text a narrow label shows.
  const QList<uint> chars = WholeText(Copyright).toUcs4();
  FSavedCopyright = QString::fromUcs4(reinterpret_cast<const char32_t*>(chars.constData()),
                                      std::min<qsizetype>(chars.size(), CopyrightCapacity));
  SetWholeText(Copyright, QString());
  // Appends one decoded character at a time to the label, which is why it had to be emptied first.
  for (unsigned char stored : HiddenText)
    Copyright->setText(Copyright->text() + QChar(static_cast<char16_t>(stored ^ HiddenKey)));
}

void TKvAboutBox::IconMouseUp(TObject*, TMouseButton, TShiftState, int, int) {
  // An empty saved text means no caption is waiting to be put back, so ordinary releases over the
  // icon change nothing. The button and modifiers are not looked at: whichever recognised button
  // is released ends the display.
  if (FSavedCopyright.isEmpty()) return;
  // What was saved, cut to its capacity, is the copyright from now on.
  SetWholeText(Copyright, FSavedCopyright);
  FitText(Copyright, Copyright->width());
  FSavedCopyright.clear();
}

// Like the other three caption handlers, does nothing until Fill has been called with applets
// allowed; the flag starts as false.
void TKvAboutBox::Label1Click(TObject*) {
  if (FAllowApplets) StartApplet(TApplet::apSystem);
}

void TKvAboutBox::Label6Click(TObject*) {
  if (FAllowApplets) StartApplet(TApplet::apNetwork);
}

void TKvAboutBox::Label7Click(TObject*) {
  if (FAllowApplets) StartApplet(TApplet::apRegion);
}

void TKvAboutBox::Label10Click(TObject*) {
  if (FAllowApplets) StartApplet(TApplet::apDisplay);
}

bool TKvAboutBox::eventFilter(QObject* AWatched, QEvent* AEvent) {
  // Key preview: the box sees every key of its controls first.
  if (AEvent->type() != QEvent::KeyPress || !AWatched->isWidgetType()) return false;
  // Keys meant for other windows of the application pass through untouched. The cast relies on the
  // widget test before it, since key events are also delivered to QWindow objects.
  if (static_cast<QWidget*>(AWatched)->window() != this) return false;
  const QString text = static_cast<QKeyEvent*>(AEvent)->text();
  // Arrow keys and bare modifiers carry no text, so they go on to the comments for scrolling and
  // selecting. Escape, Tab and Enter do carry a control character and close the box.
  if (text.isEmpty()) return false;
  char32_t key = text.toUcs4().value(0);
  if (key == 0) return false;
  FormKeyPress(nullptr, key);
  // The key is consumed, so the focused control does not act on it as well.
  return true;
}

void TKvAboutBox::PlaceOnScreen() {
  // Fitted again with the frame the window now has, then centred on the screen and kept
  // on its free part.
  FitToTexts();
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect free = screen->availableGeometry();
  const QSize frame = size().grownBy(FrameMargins());
  QPoint at = screen->geometry().center() - QPoint(frame.width() / 2, frame.height() / 2);
  // The inner max keeps the upper bound from falling below the lower one, which std::clamp
  // requires. On a free width of 1920 starting at 0, a frame of 400 may sit at 0 to 1520; a frame
  // wider than the free part is pinned to its left edge, so the start of the title stays visible.
  at.setX(std::clamp(at.x(), free.left(), std::max(free.left(), free.right() + 1 - frame.width())));
  at.setY(std::clamp(at.y(), free.top(), std::max(free.top(), free.bottom() + 1 - frame.height())));
  move(at);
}

void TKvAboutBox::showEvent(QShowEvent* AEvent) {
  // Spontaneous show events come from the window system, for instance when a minimized window is
  // restored; the box then stays where the user has put it.
  if (!AEvent->spontaneous()) {
    PlaceOnScreen();
    // The window system may give the frame only once the window is up: measured again then.
    QMetaObject::invokeMethod(this, &TKvAboutBox::PlaceOnScreen, Qt::QueuedConnection);
  }
  QDialog::showEvent(AEvent);
  FormShow(nullptr);
}

// Directories and the computer and user names are those taken when AAbout was constructed, while
// memory, heap, processor clock and display are queried now. Call it before showing the box, so
// the first placement already knows the real texts.
void TKvAboutBox::Fill(const TKvAbout& AAbout, const std::string& AExtraText, bool AAllowApplets) {
  FAllowApplets = AAllowApplets;
  ProductName->setText(DisplayText(AAbout.ProductName()));
  Version->setText(DisplayText(AAbout.Version()));
  Copyright->setText(DisplayText(AAbout.Copyright()));
  // The line break is added even when AExtraText is empty, leaving an empty last line.
  LComment->setPlainText(DisplayText(AAbout.Comments()) + QLatin1Char('\n') + DisplayText(AExtraText));
  WinDir->setText(ShownPath(AAbout.CachedWindowsDir()));
  SysDir->setText(ShownPath(AAbout.CachedSystemDir()));
  TmpDir->setText(ShownPath(AAbout.CachedTempDir()));
  Memory->setText(DisplayText(MemoryText(AAbout.GetTotalPhys(), AAbout.GetAvailPhys())));
  uint64_t blocks = 0, bytes = 0;
  GetHeapUse(blocks, bytes);
  MemApp->setText(DisplayText(HeapUseText(blocks, bytes)));
  Comp->setText(DisplayText(AAbout.CachedNameComputer()));
  User->setText(DisplayText(AAbout.CachedNameUser()));
  OSName->setText(DisplayText(OSNameText(AAbout.OSystem(), AAbout.OSVersion(), AAbout.OSBuild())));
  // With the default probe, GetCpuSpeed measures for about half a second and blocks the caller;
  // the wait cursor raised at construction is still up meanwhile.
  CPUName->setText(DisplayText(CpuText(AAbout.OSCPU(), GetCpuSpeed())));
  std::string fileVersion, productVersion;
  AAbout.ReadVersionInfo(fileVersion, productVersion, 255);
  VFile->setText(DisplayText(fileVersion));
  VProduct->setText(DisplayText(productVersion));
  // Starts empty because GetFontSizeName leaves it alone at densities other than 96 and 120, and
  // the display line then ends without a size name.
  std::string fontSizeName;
  GetFontSizeName(fontSizeName);
  Display->setText(DisplayText(
      DisplayModeText(GetScreenWidth(), GetScreenHeight(), GetColorBits(), GetRefreshRate(), fontSizeName)));
  // Has to come after the last setText: it measures all the labels together.
  FitToTexts();
}

namespace {
class TQtAboutPresenter : public TAboutPresenter {
 public:
  bool Show(const TKvAbout& AAbout, const std::string& AExtraText, bool AAllowApplets) override {
    // A program that has not installed them yet gets the screen probes now.
    if (!SystemProbes().ScreenHeight) InstallScreenProbes();
    // Lives only for this call, so its destructor removes the event filter again as soon as the
    // modal loop has ended.
    TKvAboutBox box;
    box.Fill(AAbout, AExtraText, AAllowApplets);
    return box.exec() == QDialog::Accepted;
  }
};
}  // namespace

void InstallAboutBox() {
  // Stores a factory, not a presenter: each request gets a new object, owned by whoever asked for
  // it.
  TKvAbout::SetDefaultAboutPresenter([] { return std::make_unique<TQtAboutPresenter>(); });
}
