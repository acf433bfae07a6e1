// quirel-workflow: the workflow host program. It loads the workflow action
// Quirel-AM by its identifier and either shows its settings view and saves
// its parameters, or runs it as one step of a shell pipeline or a
// file-manager script.
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTextStream>
#include <QVBoxLayout>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "AMBundle.h"
#include "AMPlugin.h"
#include "AMPropertyList.h"
#include "AMWorkflowRunner.h"
#include "PrefsStore.h"
#include "ProcessSetup.h"
#include "ScanStatus.h"

using namespace quirel::amhost;

namespace {

// The host's own statuses; a scan's outcome ends the run with the status the
// tool gives the same outcome (ScanStatus.h, documented in
// quirel-workflow(1) from kStatusMeanings).
constexpr int kExitActionFailed = 1;
constexpr int kExitCannotLoad = 2;
constexpr int kExitStopped = ZuzuvovOvav::kScanStoppedEarly;
constexpr int kExitUsage = ZuzuvovOvav::kScanUsage;

const char* const kDefaultIdentifier = "com.brannoch.quirel.action";
const char* const kDefaultParametersName = "Quirel-AM.plist";

const char kUsage[] =
    "Usage: quirel-workflow configure [-p FILE] [-a IDENTIFIER]\n"
    "       quirel-workflow run [-p FILE] [-a IDENTIFIER] [INPUT]\n"
    "\n"
    "Runs the workflow action Quirel-AM (scan with Quirel) outside a workflow editor.\n"
    "\n"
    "  configure  shows the action's scan settings; Save writes them to the\n"
    "             parameters file.\n"
    "  run        scans with the saved settings. INPUT is the output file, or a\n"
    "             folder to choose the file in; without INPUT the first line of\n"
    "             standard input is taken (when it is not a terminal; at most\n"
    "             a path's length); with no path at all the file is chosen in\n"
    "             a save panel. The output path is printed on standard output;\n"
    "             when the action fails its message goes to standard error and\n"
    "             the status is 1, or the scan's status when the scan failed or\n"
    "             ended with a problem.\n"
    "             SIGINT (Ctrl-C), SIGTERM or the preview window's Stop stops the\n"
    "             scan: no further sheet is loaded, the pages scanned are in the\n"
    "             file (its path is printed only when there are any), and the\n"
    "             status is 8; a stop signal while the program starts or waits\n"
    "             for its input ends it with 8 too.\n"
    "             Without a display (none set, one that cannot be reached, or\n"
    "             QT_QPA_PLATFORM=offscreen) the scan still runs, and the action\n"
    "             never waits for an answer: what it would have asked goes to\n"
    "             standard error and the status is 1.\n"
    "\n"
    "Options:\n"
    "  -p, --parameters FILE   the action's parameters (property list); default\n"
    "                          $XDG_CONFIG_HOME/Quirel-AM.plist. A missing file\n"
    "                          means the action's defaults; it must be a\n"
    "                          regular file. Booleans are YES or NO (<true/>\n"
    "                          is taken as YES); a value a setting cannot hold\n"
    "                          is refused with status 1.\n"
    "  -a, --action IDENTIFIER the action's bundle identifier; default\n"
    "                          com.brannoch.quirel.action. Action bundles are\n"
    "                          looked for in $QUIREL_ACTION_PATH (folders separated\n"
    "                          by ':') and in the Quirel application bundle.\n"
    "  -h, --help              this text.\n"
    "\n"
    "Exit status: 0 done; 1 the action failed; 2 the action or its parameters\n"
    "could not be loaded or saved; 64 bad arguments (or a first line of standard\n"
    "input longer than a path); a scan that failed or ended with a problem ends\n"
    "with the status the tool quirel gives it (2 no scanner, 3 to 6, 8 stopped\n"
    "on request, 9 to 12). See quirel-workflow(1).\n";

struct Options {
  QString command;
  QString parameters;
  QString identifier = QString::fromLatin1(kDefaultIdentifier);
  std::optional<QString> input;
};

int UsageError(const QString& message) {
  std::fprintf(stderr, "quirel-workflow: %s\nTry 'quirel-workflow --help'.\n", message.toLocal8Bit().constData());
  return kExitUsage;
}

// 0 when the arguments were read, else the exit status (-1: help shown).
int ParseArguments(const QStringList& args, Options* opt) {
  for (int i = 1; i < args.size(); ++i) {
    const QString& a = args[i];
    if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      return -1;
    }
    auto value = [&](QString* out) {
      if (i + 1 >= args.size() || args[i + 1].isEmpty()) return false;
      *out = args[++i];
      return true;
    };
    if (a == "-p" || a == "--parameters") {
      if (!value(&opt->parameters)) return UsageError(a + " needs a file");
    } else if (a == "-a" || a == "--action") {
      if (!value(&opt->identifier)) return UsageError(a + " needs an identifier");
    } else if (a.startsWith('-') && a != "-" && a != "--") {
      return UsageError("unknown option " + a);
    } else if (opt->command.isEmpty()) {
      if (a != "configure" && a != "run") return UsageError("unknown command " + a + " (configure or run)");
      opt->command = a;
    } else if (opt->command == "run" && !opt->input) {
      opt->input = a == "--" && i + 1 < args.size() ? args[++i] : a;
    } else {
      return UsageError("unexpected argument " + a);
    }
  }
  if (opt->command.isEmpty()) return UsageError("no command given (configure or run)");
  if (opt->parameters.isEmpty()) {
    opt->parameters = quirel::frontend::CreatePrefsUrl(0, QString::fromLatin1(kDefaultParametersName));
    if (opt->parameters.isEmpty()) return UsageError("no configuration folder for the parameters file; give -p FILE");
  }
  return 0;
}

int Fail(const QString& message, int status) {
  std::fprintf(stderr, "quirel-workflow: %s\n", message.toLocal8Bit().constData());
  return status;
}

// The stop signals (SIGINT, SIGTERM, SIGHUP, ...), taken first thing in
// main: one that comes while the program starts (reads its input and
// parameters, loads the action) stops the run as one during the scan does,
// instead of ending the program by the signal's default action. The
// handler only notes the signal and writes to a pipe, which the read of
// standard input and the run's event loop watch.
volatile sig_atomic_t sStopSignal = 0;
int sStopPipe[2] = {-1, -1};

void OnStopSignal(int sig) {
  sStopSignal = sig;
  const char c = 0;
  [[maybe_unused]] const ssize_t n = write(sStopPipe[1], &c, 1);
}

void TakeStopSignals() {
  if (pipe2(sStopPipe, O_CLOEXEC | O_NONBLOCK) != 0) sStopPipe[0] = sStopPipe[1] = -1;
  quirel::host::HandleStopSignals(OnStopSignal, true);
}

// Where a stop only ends the program (configure): a noted stop signal ends
// it by that signal's default action, as if it had not been taken.
void EndByStopSignal() {
  if (const int sig = sStopSignal) {
    signal(sig, SIG_DFL);
    raise(sig);
  }
}

enum class InputLine { kRead, kTooLong, kStopped };

// The first line of standard input, without its line end, into *line. It is
// read a byte at a time, so that no more than the line is taken from an
// input the caller shares, and no further than a path can be long; a stop
// signal ends the wait for it.
InputLine ReadInputLine(QString* line) {
  std::string bytes;
  for (;;) {
    if (sStopSignal) return InputLine::kStopped;
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {sStopPipe[0], POLLIN, 0}};
    if (poll(fds, sStopPipe[0] >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) break;
    if (sStopSignal) return InputLine::kStopped;
    if (fds[0].revents == 0) continue;
    char c = 0;
    const ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0 || c == '\n') break;
    bytes.push_back(c);
    if (bytes.size() > PATH_MAX) return InputLine::kTooLong;
  }
  if (!bytes.empty() && bytes.back() == '\r') bytes.pop_back();
  if (bytes.size() >= PATH_MAX) return InputLine::kTooLong;
  *line = QString::fromLocal8Bit(bytes.c_str());
  return InputLine::kRead;
}

// Whether the windowing system shows windows to a user: the offscreen and
// minimal platforms show them to nobody.
bool HasDisplay() {
  const QString platform = QGuiApplication::platformName();
  return platform != "offscreen" && platform != "minimal" && platform != "minimalegl";
}

// A stop signal during a run becomes the action's stop: the GUI thread's
// event loop, which runs during the run, reads the handler's pipe and asks
// the action to stop.
class StopOnSignals {
 public:
  explicit StopOnSignals(AMBundleAction& action) {
    if (sStopPipe[0] < 0) return;
    mNotifier = std::make_unique<QSocketNotifier>(sStopPipe[0], QSocketNotifier::Read);
    QObject::connect(mNotifier.get(), &QSocketNotifier::activated, [this, &action] {
      char drained[16];
      while (read(sStopPipe[0], drained, sizeof drained) > 0) {
      }
      if (!mStopped)
        std::fprintf(stderr, "quirel-workflow: stopping the scan; no further sheet is loaded\n");
      mStopped = true;
      action.stopAction();
    });
  }
  bool stopped() const { return mStopped; }

 private:
  std::unique_ptr<QSocketNotifier> mNotifier;
  bool mStopped = false;
};

int Configure(AMBundleAction& action, const QString& parametersPath) {
  if (!HasDisplay())
    return Fail("there is no display to show the action's settings on (platform " + QGuiApplication::platformName() +
                    "); configure needs one",
                kExitActionFailed);
  QDialog dialog;
  dialog.setWindowTitle("Quirel-AM");
  auto* layout = new QVBoxLayout(&dialog);
  QWidget* view = action.view();
  if (!view) return Fail("the action has no settings view", kExitCannotLoad);
  layout->addWidget(view);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, &dialog);
  layout->addWidget(buttons);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  // A stop signal closes the settings without saving them.
  EndByStopSignal();
  std::unique_ptr<QSocketNotifier> stop;
  if (sStopPipe[0] >= 0) {
    stop = std::make_unique<QSocketNotifier>(sStopPipe[0], QSocketNotifier::Read);
    QObject::connect(stop.get(), &QSocketNotifier::activated, &dialog, &QDialog::reject);
  }
  action.opened();
  const int result = dialog.exec();
  // The view belongs to the action, not to the dialog.
  view->setParent(nullptr);
  EndByStopSignal();
  if (result != QDialog::Accepted) return 0;
  action.updateParameters();
  QString why;
  if (!WritePropertyListFile(parametersPath, action.parameters(), &why))
    return Fail("cannot save the parameters: " + why, kExitCannotLoad);
  std::printf("%s\n", parametersPath.toLocal8Bit().constData());
  return 0;
}

// Hands the output path to the next step on standard output. A path that
// cannot be written there leaves that step without its file: that is no
// success, and standard error says where the file is.
bool PrintPath(const QByteArray& path) {
  errno = 0;
  if (std::printf("%s\n", path.constData()) >= 0 && std::fflush(stdout) == 0) return true;
  const int err = errno != 0 ? errno : EIO;
  std::fprintf(stderr, "quirel-workflow: cannot write the output path to standard output (%s); the file is %s\n",
               std::strerror(err), path.constData());
  return false;
}

int Run(AMBundleAction& action, const QString& input) {
  action.setUserCanAnswer(HasDisplay());
  StopOnSignals stop(action);
  // A stop while the program started: the action is not run at all.
  if (sStopSignal) {
    std::fprintf(stderr, "quirel-workflow: stopped on request before a page was scanned\n");
    return kExitStopped;
  }
  const AMRunResult result = RunAction(action, input);
  // A stop from the action's own Stop button ends the run as a stop signal does.
  const bool stopped = stop.stopped() || action.lastRunStopped();
  const int pages = action.lastRunPages();
  const QByteArray output = result.output.toLocal8Bit();
  const bool exists = !result.output.isEmpty() && QFileInfo::exists(result.output);
  if (!result.errorInfo.isEmpty()) {
    std::fprintf(stderr, "quirel-workflow: %s\n", AMErrorMessage(result.errorInfo).toLocal8Bit().constData());
    // What the run left at its path.
    if (!result.output.isEmpty()) {
      if (pages > 0 && exists)
        std::fprintf(stderr, "quirel-workflow: the %d page%s written before the failure %s in %s\n", pages,
                     pages == 1 ? "" : "s", pages == 1 ? "is" : "are", output.constData());
      else if (exists)
        std::fprintf(stderr, "quirel-workflow: %s was left as it was\n", output.constData());
      else
        std::fprintf(stderr, "quirel-workflow: no file was written at %s\n", output.constData());
    }
    if (stopped) return kExitStopped;
    // A scan that ended with a failure or a problem: its status.
    const int scanStatus = action.lastRunStatus();
    return scanStatus > 0 ? scanStatus : kExitActionFailed;
  }
  if (!stopped) return PrintPath(output) ? 0 : kExitActionFailed;
  // Stopped: the path only when pages of this run are in the file.
  if (exists && pages != 0) {
    if (!PrintPath(output)) return kExitActionFailed;
    std::fprintf(stderr, "quirel-workflow: stopped on request; the pages scanned before the stop are in %s\n",
                 output.constData());
  } else if (exists) {
    std::fprintf(stderr, "quirel-workflow: stopped on request before a page was scanned; %s was left as it was\n",
                 output.constData());
  } else {
    std::fprintf(stderr, "quirel-workflow: stopped on request before a page was scanned\n");
  }
  return kExitStopped;
}

// Without a display a run still runs: the action's windows go to the
// offscreen platform, and what the action would have asked goes to standard
// error. A display named in the environment is tried first, and one that
// cannot be reached gives way to the offscreen platform instead of ending
// the program. The platform's complaints about that display are replaced by
// one line.
void ChoosePlatform(const Options& opt) {
  if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) return;
  const bool x11 = !qEnvironmentVariableIsEmpty("DISPLAY");
  const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
  QByteArray platforms = wayland ? "wayland;" : "";
  if (x11) platforms += "xcb;";
  qputenv("QT_QPA_PLATFORM", platforms + "offscreen");
  if ((x11 || wayland) && opt.command == "run")
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& message) {
      const bool platform = context.category && QByteArray(context.category).startsWith("qt.qpa");
      if (!platform || type == QtFatalMsg)
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    });
}

}  // namespace

int main(int argc, char** argv) {
  // Before any file is opened: a closed standard stream must not become the
  // output file, nor take the printed result path. Then at once the stop
  // signals, so that none ends the program while it starts.
  quirel::host::KeepStandardStreamsOpen();
  TakeStopSignals();
  // The arguments are read before the windowing system is opened, so that
  // help and usage errors need no display.
  QStringList args;
  for (int i = 0; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
  Options opt;
  if (const int status = ParseArguments(args, &opt)) return status < 0 ? 0 : status;
  ChoosePlatform(opt);
  const bool displayNamed = !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");

  QApplication app(argc, argv);
  qInstallMessageHandler(nullptr);
  if (displayNamed && QGuiApplication::platformName() == "offscreen" && opt.command == "run")
    std::fprintf(stderr, "quirel-workflow: the display %s cannot be reached; running without one\n",
                 qEnvironmentVariableIsEmpty("DISPLAY") ? qgetenv("WAYLAND_DISPLAY").constData()
                                                        : qgetenv("DISPLAY").constData());
  QApplication::setApplicationName("quirel-workflow");
  app.setQuitOnLastWindowClosed(false);

  QString input;
  if (opt.command == "run") {
    if (opt.input && *opt.input != "-")
      input = *opt.input;
    else if ((opt.input || !isatty(STDIN_FILENO)) && ReadInputLine(&input) == InputLine::kTooLong)
      return UsageError(QStringLiteral("the first line of standard input is longer than a path can be (%1 bytes)")
                            .arg(PATH_MAX - 1));
  }

  QVariantMap parameters;
  if (QFileInfo::exists(opt.parameters)) {
    QString why;
    if (!ReadPropertyListFile(opt.parameters, &parameters, &why))
      return Fail("cannot read the parameters: " + why, kExitCannotLoad);
  } else if (opt.command == "run") {
    std::fprintf(stderr, "quirel-workflow: %s does not exist; the action's default settings are used\n",
                 opt.parameters.toLocal8Bit().constData());
  }

  QString searched;
  const std::optional<AMBundle> bundle = FindActionBundle(opt.identifier, ActionSearchFolders(), &searched);
  if (!bundle) return Fail(QString("no action %1 found (looked in %2)").arg(opt.identifier, searched), kExitCannotLoad);
  QString why;
  std::unique_ptr<AMBundleAction> action = LoadAction(*bundle, parameters, &why);
  if (!action) return Fail("cannot load the action: " + why, kExitCannotLoad);

  return opt.command == "configure" ? Configure(*action, opt.parameters) : Run(*action, input);
}
