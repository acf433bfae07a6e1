// The workflow action's scan settings controller.
#include "Quirel_ScanController_Action.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>
#include <utility>

#include "AMBundle.h"
#include "AMBundleAction.h"
#include "FrontendLog.h"
#include "ScanStatus.h"
#include "Quirel_Action.h"
#include "ScanJob_InProcess.h"
#include "ScanPreviewControl.h"

using quirel::frontend::Log;

namespace {

// bundle() accepts the application found above the action bundle only when its identifier is one
// of these.
const char* const kAppIdentifiers[] = {"com.brannoch.quirel", "com.brannoch.quirel-he"};

// The preview window: the preview view in a scroll area above the Stop
// button; a child of the settings view shown as a window of its own.
QWidget* MakePreviewWindow(QWidget* view) {
  // Parented to the settings view but flagged Qt::Window, so it is a top-level window that goes
  // away with the view; showPreview and closePreview only show and hide it.
  auto* window = new QWidget(view, Qt::Window);
  window->setObjectName("previewWdw");
  window->setWindowTitle("Quirel");
  window->resize(380, 620);
  auto* layout = new QVBoxLayout(window);
  auto* scroll = new QScrollArea(window);
  scroll->setObjectName("previewScrollVw");
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The preview keeps the 340 by 560 size set below, and the scroll area scrolls over it instead
  // of fitting it.
  scroll->setWidgetResizable(false);
  auto* preview = new ScanPreviewControl;
  preview->setObjectName("imageVw");
  preview->resize(340, 560);
  scroll->setWidget(preview);
  layout->addWidget(scroll, 1);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  auto* stop = new QPushButton("Stop", window);
  stop->setObjectName("stopBtn");
  row->addWidget(stop);
  layout->addLayout(row);
  return window;
}

}  // namespace

Quirel_ScanController_Action::Quirel_ScanController_Action(QObject* parent)
    : Quirel_ScanController_Base(quirel::action::MakeScanJob, parent) {}

Quirel_ScanController_Action::~Quirel_ScanController_Action() = default;

void Quirel_ScanController_Action::bindActionOutlets(QWidget* view) {
  // The window is made first, as a child of the view, so its named widgets are already under the
  // view when the outlets are bound.
  previewWdw = MakePreviewWindow(view);
  bindOutlets(view);
  fileActionBtns = view->findChild<QButtonGroup*>("fileActionBtns");
  showPreviewCbx = view->findChild<QCheckBox*>("showPreviewCbx");
  // Each widget is optional: when the form lacks one, applySettings and parseSettings leave that
  // setting alone.
  if (fileActionBtns)
    connect(fileActionBtns, &QButtonGroup::buttonClicked, this, &Quirel_ScanController_Action::doScanAction);
  if (showPreviewCbx) connect(showPreviewCbx, &QAbstractButton::clicked, this, &Quirel_ScanController_Action::doShowPreview);
}

QString Quirel_ScanController_Action::bundle() const {
  // The lookup runs once per controller. A failed lookup (no action, no bundle at the path, or an
  // identifier not in the list) leaves mBundle empty for good, and runWithInput then fails with
  // "application bundle not found".
  std::call_once(mBundleOnce, [this] {
    if (!amAction) return;
    // The path goes four folders up from the action bundle, so the action must sit that deep
    // inside the application bundle.
    const QString path = amAction->bundle().path + QLatin1String("/../../../..");
    const std::optional<quirel::amhost::AMBundle> app = quirel::amhost::AMBundle::open(path);
    if (!app) return;
    for (const char* id : kAppIdentifiers)
      if (app->identifier == QLatin1String(id)) mBundle = app->path;
  });
  return mBundle;
}

void Quirel_ScanController_Action::applySettings() {
  Quirel_ScanController_Base::applySettings();
  // The button whose "tag" property equals mFileAction is checked. When no tag matches (for
  // example mFileAction 0), the group's current check stays as it is.
  if (fileActionBtns)
    for (QAbstractButton* b : fileActionBtns->buttons())
      if (b->property("tag").toInt() == settings().mFileAction) b->setChecked(true);
  if (showPreviewCbx) showPreviewCbx->setChecked(settings().mPreview);
}

bool Quirel_ScanController_Action::parseSettings() {
  // The action's two extra settings are read even when the base parse fails, and the base result
  // is returned unchanged.
  const bool valid = Quirel_ScanController_Base::parseSettings();
  if (fileActionBtns && fileActionBtns->checkedButton())
    settings().mFileAction = fileActionBtns->checkedButton()->property("tag").toInt();
  if (showPreviewCbx) settings().mPreview = showPreviewCbx->isChecked();
  return valid;
}

// A click re-reads every setting, so settings() holds the new choice at once;
// panelUserEnteredFilename uses mFileAction to pick its default button.
void Quirel_ScanController_Action::doScanAction() { parseSettings(); }

void Quirel_ScanController_Action::doShowPreview() { parseSettings(); }

void Quirel_ScanController_Action::showPreview() {
  if (!previewWdw) return;
  previewWdw->show();
  previewWdw->raise();
  previewWdw->activateWindow();
  updatePreviewSize();
  // The preview's Stop button is disabled for flatbed scans.
  if (stopBtn) stopBtn->setEnabled(!settings().mFlatbed);
}

void Quirel_ScanController_Action::closePreview() {
  if (imageVw) imageVw->clearImage();
  if (previewWdw) previewWdw->hide();
}

void Quirel_ScanController_Action::scanFinished(int32_t status, bool crashed, const QString& msg, const QString& err) {
  Quirel_ScanController_Base::scanFinished(status, crashed, msg, err);
  // The lock guards these fields against the reads in errinfo, finishedScans and lastScanStatus.
  std::lock_guard<std::mutex> lock(mErrLock);
  ++mFinishedScans;
  // A crash records -1. runWithInput then sets mLastRunStatus to -1, and Run in main exits with 1,
  // because it only passes on a status above 0.
  mLastStatus = crashed ? -1 : status;
  mErrinfo.reset();
  // A scan that ended through a crash failed whatever its status says.
  if (!crashed && (status == ZuzuvovOvav::kScanOK || status == ZuzuvovOvav::kScanStoppedEarly)) return;
  // For example, status 5 with err "jam" gives the message "5: jam".
  mErrinfo = quirel::amhost::AMErrorInfo(QString::asprintf("%d: ", int(status)) + err);
  Log("error from scan task: %s", err.toUtf8().constData());
}

void Quirel_ScanController_Action::doErrorPanel(const QString& text) {
  // Without a display the text is kept for runWithInput, which adds it to its error; a later alert
  // overwrites an earlier one.
  if (amAction && !amAction->userCanAnswer()) {
    mUnshownAlert = text;
    return;
  }
  Quirel_ScanController_Base::doErrorPanel(text);
}

// The text is emptied as it is returned, so each alert is reported only once.
QString Quirel_ScanController_Action::takeUnshownAlert() { return std::exchange(mUnshownAlert, QString()); }

std::optional<QVariantMap> Quirel_ScanController_Action::errinfo() const {
  std::lock_guard<std::mutex> lock(mErrLock);
  return mErrinfo;
}

void Quirel_ScanController_Action::clearErrinfo() {
  std::lock_guard<std::mutex> lock(mErrLock);
  mErrinfo.reset();
  // The count is reset before each scan. If it is still 0 after the scan, runWithInput treats the
  // scan as one that never reported its end.
  mFinishedScans = 0;
}

int Quirel_ScanController_Action::finishedScans() const {
  std::lock_guard<std::mutex> lock(mErrLock);
  return mFinishedScans;
}

int32_t Quirel_ScanController_Action::lastScanStatus() const {
  std::lock_guard<std::mutex> lock(mErrLock);
  return mLastStatus;
}
