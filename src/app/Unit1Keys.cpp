// The window's key routing: every key press of the window passes eventFilter once, goes to
// the window's preview handlers and then to the handler of the control it was meant for.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QToolButton>

#include "app/Unit1.h"
#include "qt/DBGrid.h"
#include "qt/Guarded.h"

namespace {

// Qt key to the virtual-key code the handlers expect; 0 for keys they never look at.
int VirtualKey(const QKeyEvent* AEvent) {
  const int k = AEvent->key();
  if (k >= Qt::Key_A && k <= Qt::Key_Z) return k;
  if (k >= Qt::Key_0 && k <= Qt::Key_9) return k;
  if (k >= Qt::Key_F1 && k <= Qt::Key_F24) return 112 + (k - Qt::Key_F1);
  switch (k) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      return VK_TAB;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return VK_RETURN;
    case Qt::Key_Escape:
      return VK_ESCAPE;
    case Qt::Key_Delete:
      return VK_DELETE;
    case Qt::Key_Backspace:
      return 8;
    case Qt::Key_Space:
      return 32;
    case Qt::Key_PageUp:
      return 33;
    case Qt::Key_PageDown:
      return 34;
    case Qt::Key_End:
      return 35;
    case Qt::Key_Home:
      return 36;
    case Qt::Key_Left:
      return 37;
    case Qt::Key_Up:
      return 38;
    case Qt::Key_Right:
      return 39;
    case Qt::Key_Down:
      return 40;
    case Qt::Key_Insert:
      // With Ctrl or Shift it is the desktop's copy or paste key, for the control itself (the
      // grid copies its current cell); only Insert alone is the key that marks.
      return AEvent->modifiers() & ~Qt::KeyboardModifiers(Qt::KeypadModifier) ? 0 : VK_INSERT;
    default:
      return 0;
  }
}

}  // namespace

QWidget* TForm1::ControlOf(QObject* AObject) const {
  for (QObject* o = AObject; o; o = o->parent()) {
    if (o == Dir || o == Ext || o == Siz || o == CDate || o == CSize || o == ListBox || o == DBGrid2 ||
        o == Run || o == sAbout || o == Match)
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
  return RouteKeyDown(ke, control) || RouteKeyPress(ke, control);
}

bool TForm1::RouteKeyDown(const QKeyEvent* AEvent, const QWidget* AControl) {
  // The window first (it previews every key), then the control's own handler.
  int key = VirtualKey(AEvent);
  if (key == 0) return false;
  FormKeyDown(&FOwner, key);
  if (key == 0) return true;
  if (AControl == DBGrid2) Guarded([&] { DBGrid2KeyDown(&FOwner, key); });
  if (AControl == Dir) Guarded([&] { DirKeyDown(&FOwner, key); });
  return key == 0;
}

bool TForm1::RouteKeyPress(const QKeyEvent* AEvent, const QWidget* AControl) {
  // The window's handler first, then the inputs' shared one.
  const QString text = AEvent->text();
  if (text.isEmpty()) return false;
  char32_t ch = text.toUcs4().value(0);
  if (ch == 0) return false;
  FormKeyPress(&FOwner, ch);
  if (ch == 0) return true;
  if (AControl == Dir || AControl == Ext || AControl == Siz || AControl == CDate || AControl == CSize ||
      AControl == Match) {
    ExtKeyPress(&FOwner, ch);
    if (ch == 0) return true;
  }
  return false;
}
