// Quirel_ScanController_App_Pro: the scan window and done sheet built from their forms, the application menu's commands and the updater hook.
#include "Quirel_ScanController_App_Pro.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QFile>
#include <QMainWindow>
#include <QMessageBox>
#include <QXmlStreamReader>

#include "AppBundle.h"
#include "OrientationImages.h"
#include "SUUpdater.h"
#include "ui_DoneSheet.h"
#include "ui_ScanWindow.h"

using quirel::frontend::AuxiliaryExecutablePath;
using quirel::frontend::Quirel_Settings;

Quirel_ScanController_App_Pro::Quirel_ScanController_App_Pro(QObject* parent)
    : Quirel_ScanController_App(parent),
      mWindow(std::make_unique<QMainWindow>()),
      mWindowUi(std::make_unique<Ui::ScanWindow>()),
      mDoneUi(std::make_unique<Ui::DoneSheet>()),
      mAuth(std::make_unique<PkexecAuthorization>()) {
  mWindowUi->setupUi(mWindow.get());
  mWindow->setWindowIcon(QuirelAppIcon());
  auto* done = new QDialog(mWindow.get());
  mDoneUi->setupUi(done);
  mDoneUi->doneIcon->setPixmap(QuirelAppIcon().pixmap(64, 64));
  bindWindows(mWindow.get(), done);
  // Both menu commands go to this controller's own slots: installCmdLine() and startEMail().
  connect(mWindowUi->installCmdLine, &QAction::triggered, this, &Quirel_ScanController_App_Pro::installCmdLine);
  connect(mWindowUi->startEMail, &QAction::triggered, this, &Quirel_ScanController_App_Pro::startEMail);
}

Quirel_ScanController_App_Pro::~Quirel_ScanController_App_Pro() {
  // The window goes first; it must not report its own destruction to the
  // controller.
  mWindow->removeEventFilter(this);
  // findChildren() searches the whole tree, so the filter is removed from every descendant. The
  // events sent while reset() tears the window and its widgets down then no longer reach
  // eventFilter().
  for (auto* child : mWindow->findChildren<QObject*>()) child->removeEventFilter(this);
  mWindow.reset();
}

void Quirel_ScanController_App_Pro::awakeFromNib() {
  // The base set-up runs first. Only after it does this controller become the updater's delegate.
  Quirel_ScanController_App::awakeFromNib();
  SUUpdater::sharedUpdater().setDelegate(this);
}

QString Quirel_ScanController_App_Pro::execCmd(const QStringList& args) const {
  // Runs the bundle's quirel tool with `args` and returns its text output. startEMail() uses it
  // for the scanner list.
  return RunForText(AuxiliaryExecutablePath(bundle(), "quirel"), args);
}

void Quirel_ScanController_App_Pro::installCmdLine() {
  InstallPaths paths;
  const QString tool = AuxiliaryExecutablePath(bundle(), "quirel");
  // bundleTool stays empty when the bundle has no tool. The failure alert then offers no sudo line
  // to run by hand.
  if (QFile::exists(tool)) paths.bundleTool = tool.toStdString();
  paths.localDir = mLocalDir.toStdString();
  std::string installedAt;
  // A zero status with a non-empty installedAt is reported as a tool that is already installed. A
  // zero status with an empty installedAt ends silently.
  const int32_t status = InstallCmdLine(*mAuth, paths, &installedAt);
  // The window comes back to the front after the authorization step, whatever its outcome.
  window()->raise();
  window()->activateWindow();
  if (status == 0 && !installedAt.empty()) {
    QMessageBox note(window());
    note.setObjectName("toolInstalledAlert");
    note.setWindowTitle("Quirel");
    note.setText(QString("The quirel command-line tool is already installed as %1.")
                     .arg(QString::fromStdString(installedAt)));
    note.setStandardButtons(QMessageBox::Ok);
    note.exec();
    return;
  }
  // Success without a path, and a cancel by the user, show no alert.
  if (status == 0 || status == errAuthorizationCanceled) return;
  QMessageBox alert(window());
  alert.setObjectName("installFailedAlert");
  alert.setWindowTitle("Quirel");
  alert.setText(QString("Installation of the command line tool failed (%1).").arg(status));
  // pkexec's reason, and the installation as a user with sudo makes it.
  QStringList info;
  if (!mAuth->mReason.empty()) info << QString::fromStdString(mAuth->mReason);
  if (!paths.bundleTool.empty())
    info << QString("To install it by hand, run in a terminal:\n  sudo install -D -m 0755 %1 %2")
                .arg(Quirel_Settings::ShellQuoted(tool), Quirel_Settings::ShellQuoted(QString::fromStdString(paths.installedTool())));
  // The paragraphs are separated by a blank line. With neither the reason nor the tool's path, the
  // informative text is empty.
  alert.setInformativeText(info.join("\n\n"));
  alert.setStandardButtons(QMessageBox::Ok);
  alert.exec();
}

BundleVersions Quirel_ScanController_App_Pro::bundleVersions() const {
  BundleVersions out;
  QFile plist(bundle() + "/Contents/Info.plist");
  // A missing or unreadable Info.plist yields a BundleVersions with every field left empty.
  if (!plist.open(QIODevice::ReadOnly)) return out;
  // A flat dictionary of strings: each <key> is followed by its <string>.
  QXmlStreamReader xml(&plist);
  QString key;
  while (!xml.atEnd()) {
    // Only start elements are looked at, so the dict and plist wrappers and any nesting are passed
    // over.
    if (xml.readNext() != QXmlStreamReader::StartElement) continue;
    if (xml.name() == QLatin1String("key")) {
      key = xml.readElementText();
    } else if (xml.name() == QLatin1String("string")) {
      const QString value = xml.readElementText();
      if (key == "CFBundleIdentifier") out.identifier = value;
      if (key == "CFBundleShortVersionString") out.shortVersion = value;
      if (key == "CFBundleVersion") out.version = value;
      // Clearing the key stops a second <string> from being credited to the same key. For example,
      // in <key>CFBundleVersion</key><string>7</string><string>x</string>, the "x" sees an empty
      // key and is ignored.
      key.clear();
    }
  }
  return out;
}

void Quirel_ScanController_App_Pro::startEMail() {
  const QString scanners = execCmd({"--enumerate"});
  const QString system = SystemReport();
  const QString body = SupportMailBody(bundleVersions(), scanners, system);
  // openUrl() returns false when no program takes the mailto URL. Only then is the fallback alert
  // shown.
  if (QDesktopServices::openUrl(SupportMailUrl(body))) return;
  // No mail program took it: the report can still be sent by hand.
  QMessageBox* alert = sheetAlert("No mail program could be opened for the support request.",
                                  QString("Copy the report and send it to %1 with the subject “%2”.")
                                      .arg(kSupportMailbox, kSupportSubject),
                                  "Copy Report");
  alert->setObjectName("mailFailedAlert");
  alert->setDetailedText(body);
  alert->addButton(QMessageBox::Close);
  // `body` is captured by value, so the report outlives this call. Only an accept-role button
  // copies it; Close has the reject role and just dismisses the alert.
  connect(alert, &QMessageBox::finished, this, [alert, body] {
    if (alert->buttonRole(alert->clickedButton()) == QMessageBox::AcceptRole) QGuiApplication::clipboard()->setText(body);
  });
}
