// Quirel_ScanController_App: quitting, the scan window's size and its frame on the screen, and its events.
#include <QEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>

#include "FrontendLog.h"
#include "Quirel_ScanController_App.h"

using quirel::frontend::Log;

// ---------------------------------------------------------------------------
// Quitting

void Quirel_ScanController_App::terminate() {
  if (isScanning) return;
  Log("terminated normally");
  if (mExit) mExit(0);
}

void Quirel_ScanController_App::windowWillClose(QWidget* window) {
  if (window != scanWdw) return;
  if (isScanning) {
    // The scan is stopped rather than cut off: the tool finishes the pages
    // it has and closes the file, and the application ends when it has.
    quitAfterScan = true;
    doStop();
    return;
  }
  terminate();
}

// ---------------------------------------------------------------------------
// The window on the screen

void Quirel_ScanController_App::fitSettingsArea() {
  auto* area = scanWdw ? scanWdw->findChild<QScrollArea*>("settingsScrollVw") : nullptr;
  if (!area || !area->widget()) return;
  const int width = area->widget()->minimumSizeHint().width() + area->verticalScrollBar()->sizeHint().width();
  if (area->minimumWidth() != width) area->setMinimumWidth(width);
}

void Quirel_ScanController_App::fitFrame() {
  // Once the window manager has framed the window: the frame, title bar and
  // all, within the screen's free area, so that no control is off it.
  if (mFrameFitted || !scanWdw || !scanWdw->isVisible() || !scanWdw->screen()) return;
  const QRect frame = scanWdw->frameGeometry(), client = scanWdw->geometry();
  if (frame == client) return;  // not framed (yet)
  mFrameFitted = true;
  const QRect room = scanWdw->screen()->availableGeometry();
  if (room.contains(frame)) return;
  const QSize margins = frame.size() - client.size();
  scanWdw->resize((room.size() - margins).boundedTo(client.size()).expandedTo(scanWdw->minimumSizeHint()));
  const QSize size = scanWdw->frameGeometry().size();
  scanWdw->move(std::clamp(frame.x(), room.left(), std::max(room.left(), room.right() + 1 - size.width())),
                std::clamp(frame.y(), room.top(), std::max(room.top(), room.bottom() + 1 - size.height())));
}

bool Quirel_ScanController_App::eventFilter(QObject* watched, QEvent* event) {
  if (watched == scanWdw && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) fitFrame();
  // The settings' layout changed (a label, the contrast page): their area
  // takes the width they need now.
  if (event->type() == QEvent::LayoutRequest && watched->objectName() == "settingsPanel") fitSettingsArea();
  // The type is asked first: while the window is being destroyed its
  // children's hide events pass here, and the window is no longer one.
  if (event->type() == QEvent::Close && watched == scanWdw && windowShouldClose()) windowWillClose(scanWdw);
  return Quirel_ScanController_Base::eventFilter(watched, event);
}
