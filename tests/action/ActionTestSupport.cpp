// Shared pieces of the workflow action's tests.
#include "ActionTestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <signal.h>
#include <utility>

#include "AMPropertyList.h"
#include "Quirel_Settings.h"

namespace quirel::action::test {

// The settings object writes its own dictionary, so the map's keys are exactly those that
// writeToDictionary produces, with only the three given fields changed from their defaults.
QVariantMap Parameters(int fileType, int fileAction, bool preview) {
  frontend::Quirel_Settings s;
  s.mFileType = fileType;
  s.mFileAction = fileAction;
  s.mPreview = preview;
  QVariantMap p;
  s.writeToDictionary(&p);
  return p;
}

// The file is always named parameters.plist in `dir`, so a later call in the same folder
// overwrites it; a write failure throws with the writer's reason.
std::string WriteParameters(const e2e::TempDir& dir, const QVariantMap& parameters) {
  const std::string path = dir.File("parameters.plist");
  QString why;
  if (!amhost::WritePropertyListFile(QString::fromStdString(path), parameters, &why))
    throw std::runtime_error(why.toStdString());
  return path;
}

// `env` is taken by value because its stopSignal is cleared once the signal is sent.
WorkflowRun RunWorkflow(const QStringList& args, WorkflowEnv env, const QByteArray& stdinText) {
  QProcess p;
  QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
  e.insert("QT_QPA_PLATFORM", "offscreen");
  // Any non-empty value drops the offscreen platform and both display variables; "none" then
  // leaves no DISPLAY at all.
  if (!env.display.empty()) {
    e.remove("QT_QPA_PLATFORM");
    e.remove("WAYLAND_DISPLAY");
    e.remove("DISPLAY");
    if (env.display != "none") e.insert("DISPLAY", QString::fromStdString(env.display));
  }
  e.insert("QUIREL_VIRTUAL_SCANNER", QString::fromStdString(env.scanner));
  // Removed first so an inherited value never reaches a run that names no action path.
  e.remove("QUIREL_ACTION_PATH");
  if (!env.actionPath.empty()) e.insert("QUIREL_ACTION_PATH", QString::fromStdString(env.actionPath));
  if (!env.home.empty()) {
    e.insert("HOME", QString::fromStdString(env.home));
    e.insert("XDG_CONFIG_HOME", QString::fromStdString(env.home));
  }
  if (!env.locale.empty()) {
    // For example "de_DE" gives LC_ALL=de_DE.UTF-8, with LOCPATH pointing at the locales
    // CompiledLocales makes for it.
    e.insert("LC_ALL", QString::fromStdString(env.locale + ".UTF-8"));
    e.insert("LOCPATH", QString::fromStdString(e2e::CompiledLocales(env.locale)));
  }
  p.setProcessEnvironment(e);
  if (!env.stdoutFile.empty()) p.setStandardOutputFile(QString::fromStdString(env.stdoutFile));
  p.start(QStringLiteral(QUIREL_BINARY_DIR "/bin/quirel-workflow"), args);
  WorkflowRun run;
  // If the program cannot start, status stays -1 and out and err stay empty.
  if (!p.waitForStarted(10000)) return run;
  p.write(stdinText);
  // With holdStdin the channel stays open, so the program sees no end of input.
  if (!env.holdStdin) p.closeWriteChannel();
  QElapsedTimer clock;
  clock.start();
  // Polling every 20 ms lets the stop condition be checked while the program runs; stopAfterMs
  // above 0 picks the timer over the file's existence.
  while (!p.waitForFinished(20)) {
    if (env.stopSignal && (env.stopAfterMs > 0 ? clock.elapsed() >= env.stopAfterMs
                                               : QFileInfo::exists(QString::fromStdString(env.stopWhen))))
      ::kill(pid_t(p.processId()), std::exchange(env.stopSignal, 0));
    if (clock.elapsed() > 120000) {
      p.kill();
      p.waitForFinished();
      break;
    }
  }
  run.out = QString::fromLocal8Bit(p.readAllStandardOutput());
  run.err = QString::fromLocal8Bit(p.readAllStandardError());
  // A kill by signal or by the 120 s limit is a crash exit, leaving status at -1.
  if (p.exitStatus() == QProcess::NormalExit) run.status = p.exitCode();
  return run;
}

std::string BuiltActionBundle() { return QUIREL_BUNDLE_DIR "/Contents/Library/Automator/Quirel-AM.action"; }

std::string CopyActionBundle(const std::string& folder) {
  // Each path is shell-quoted; the trailing slash puts the bundle inside `folder`, and a non-zero
  // shell status throws its output.
  const std::string cmd = "mkdir -p " + e2e::Quote(folder) + " && cp -r " + e2e::Quote(BuiltActionBundle()) + " " +
                          e2e::Quote(folder) + "/";
  std::string output;
  if (e2e::Shell(cmd, &output) != 0) throw std::runtime_error(output);
  return folder;
}

void MakeAppBundle(const std::string& appPath, const std::string& identifier) {
  // The bundle gets only Contents/Info.plist with the single CFBundleIdentifier key.
  QDir().mkpath(QString::fromStdString(appPath + "/Contents"));
  QString why;
  amhost::WritePropertyListFile(QString::fromStdString(appPath + "/Contents/Info.plist"),
                                {{"CFBundleIdentifier", QString::fromStdString(identifier)}}, &why);
}

}  // namespace quirel::action::test
