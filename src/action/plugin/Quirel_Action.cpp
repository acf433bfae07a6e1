// The workflow action Quirel-AM.
#include "Quirel_Action.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>
#include <chrono>
#include <climits>
#include <cmath>
#include <thread>
#include <vector>

#include "FrontendLog.h"
#include "FujiScanParams.h"
#include "ScanStatus.h"
#include "Quirel_ScanController_Action.h"
#include "Quirel_Settings.h"
#include "ui_ActionView.h"

using quirel::frontend::Log;
using quirel::frontend::Quirel_Settings;
using ZuzuvovOvav::kMaxDensityFactor;
using ZuzuvovOvav::kMaxLength1200;
using ZuzuvovOvav::kMaxPointValue;
using ZuzuvovOvav::kMaxResolution;
using ZuzuvovOvav::kMinDensityFactor;
using ZuzuvovOvav::kMinResolution;

namespace {

// The save panel of the action: what the user enters goes to the action
// (its delegate), which ends the panel or asks about an existing file.
class ActionSavePanel : public QFileDialog {
 public:
  explicit ActionSavePanel(Quirel_Action* delegate) : mDelegate(delegate) {
    setOption(QFileDialog::DontUseNativeDialog);
    setOption(QFileDialog::DontConfirmOverwrite);
    setAcceptMode(QFileDialog::AcceptSave);
  }

  void accept() override {
    // The name as typed: the panel's default suffix must not decide the
    // extension, the delegate does.
    const auto* field = findChild<QLineEdit*>("fileNameEdit");
    QString name = field ? field->text().trimmed() : QString();
    if (name.isEmpty()) {
      const QStringList files = selectedFiles();
      if (!files.isEmpty()) name = QFileInfo(files.first()).fileName();
    }
    if (name.isEmpty()) return;
    // A name that leads into another folder (a folder name, or a path)
    // moves the panel there.
    const QString full = QDir(directory().absolutePath()).absoluteFilePath(name);
    if (QFileInfo(full).isDir()) {
      setDirectory(full);
      if (QLineEdit* f = findChild<QLineEdit*>("fileNameEdit")) f->clear();
      return;
    }
    if (name.contains(QLatin1Char('/'))) {
      setDirectory(QFileInfo(full).absolutePath());
      name = QFileInfo(full).fileName();
    }
    mDelegate->panelUserEnteredFilename(this, name);
  }

 private:
  Quirel_Action* mDelegate;
};

// What a setting of the parameters file may hold. Booleans are the texts
// "YES" and "NO" (a real boolean is taken too); numbers are numbers;
// orientations are names.
enum class Kind { kBoolean, kWhole, kLength, kReal, kChoice, kName };
struct SettingRule {
  const char* key;
  Kind kind;
  // kWhole, kLength, kReal: the range of the number, as the scan's check
  // names it; kChoice: the values. `takes` says what the setting takes where
  // no range does.
  double min = 0, max = 0;
  bool minAllowed = true;
  const char* unit = "";
  std::vector<int> choices = {};
  const char* takes = "";
};
const double kMaxInches = kMaxLength1200 / 1200.0;
const SettingRule kSettingRules[] = {
    {"PrefsVersion", Kind::kWhole, INT32_MIN, INT32_MAX, true, "", {}, "a whole number"},
    {"ScanType", Kind::kChoice, 0, 0, true, "", {1, 4, 8, 12, 24},
     "1 (line art), 4 (gray, 4 bits), 8 (gray), 12 (colour, 4 bits a sample) or 24 (colour)"},
    {"Resolution", Kind::kWhole, kMinResolution, kMaxResolution, true, " dpi"},
    {"PaperWidth", Kind::kLength, 0, kMaxInches, false},
    {"PaperHeight", Kind::kLength, 0, kMaxInches, false},
    {"ScanLeft", Kind::kLength, 0, kMaxInches, true},
    {"ScanWidth", Kind::kLength, 0, kMaxInches, false},
    {"ScanTop", Kind::kLength, 0, kMaxInches, true},
    {"ScanHeight", Kind::kLength, 0, kMaxInches, false},
    {"Orientation", Kind::kName},
    {"Threshold", Kind::kWhole, 0, INT32_MAX},
    {"Despeckle", Kind::kWhole, 0, INT32_MAX},
    {"BlackPoint", Kind::kWhole, 0, kMaxPointValue},
    {"WhitePoint", Kind::kWhole, 0, kMaxPointValue},
    {"FormatType", Kind::kChoice, 0, 0, true, "", {1, 2, 3}, "1 (TIFF), 2 (PDF) or 3 (TIFF with Deflate)"},
    // 0 stands for the default, 3.
    {"FileAction", Kind::kChoice, 0, 0, true, "", {0, 1, 2, 3}, "1 (replace), 2 (append) or 3 (stop)"},
    {"DensityFactor", Kind::kReal, kMinDensityFactor, kMaxDensityFactor},
    {"UsingMetric", Kind::kBoolean}, {"UseTifZLib", Kind::kBoolean}, {"AutoLength", Kind::kBoolean},
    {"Flatbed", Kind::kBoolean}, {"Duplex", Kind::kBoolean}, {"FlipBacks", Kind::kBoolean},
    {"SkipFirst", Kind::kBoolean}, {"SkipLast", Kind::kBoolean}, {"FullPage", Kind::kBoolean},
    {"DoubleFeedByThickness", Kind::kBoolean}, {"DoubleFeedByLength", Kind::kBoolean},
    {"DefaultThreshold", Kind::kBoolean}, {"DynamicThreshold", Kind::kBoolean},
    {"Action Shows Preview", Kind::kBoolean}, {"OpenAfterScan", Kind::kBoolean}, {"Was1200", Kind::kBoolean},
    {"DensityThreshold", Kind::kBoolean}, {"Landscape", Kind::kBoolean},
};

// A parameter's value as the message names it: "300", "nan", "the text
// "600"".
QString Described(const QVariant& v) {
  switch (v.typeId()) {
    case QMetaType::Bool: return v.toBool() ? QStringLiteral("the boolean true") : QStringLiteral("the boolean false");
    case QMetaType::QString: return QStringLiteral("the text \"%1\"").arg(v.toString());
    case QMetaType::Double: return QString::number(v.toDouble(), 'g', 10);
    case QMetaType::QVariantMap: return QStringLiteral("a dictionary");
    case QMetaType::QVariantList: return QStringLiteral("a list");
    case QMetaType::QByteArray: return QStringLiteral("data");
    case QMetaType::QDateTime: return QStringLiteral("a date");
    default: return v.canConvert<qlonglong>() ? QString::number(v.toLongLong()) : QStringLiteral("a value");
  }
}

// Why `v` does not fit `rule`: what the setting takes, or empty when it
// fits. Numbers within a setting's type are left to the scan's range check
// (which names the same range); a value the settings could not hold (a
// text, a fraction of a whole number, one beyond 32 bits, not a finite
// number, a choice or name not offered) would otherwise be replaced by a
// default without a word.
QString Unfit(const SettingRule& rule, const QVariant& v, bool metric) {
  const int type = v.typeId();
  const bool isNumber = type == QMetaType::Int || type == QMetaType::UInt || type == QMetaType::LongLong ||
                        type == QMetaType::ULongLong || type == QMetaType::Double;
  const double d = isNumber ? v.toDouble() : 0;
  const auto range = [&](const QString& first) {
    const double scale = rule.kind == Kind::kLength && metric ? 25.4 : 1;
    const char* unit = rule.kind != Kind::kLength ? rule.unit : metric ? " mm" : " inches";
    QString text = first + (rule.minAllowed ? QStringLiteral("at least ") : QStringLiteral("above ")) +
                   QString::number(rule.min * scale, 'g', 10);
    return text + QStringLiteral(" and at most ") + QString::number(rule.max * scale, 'g', 10) + QLatin1String(unit);
  };
  switch (rule.kind) {
    case Kind::kBoolean:
      if (type == QMetaType::Bool || (type == QMetaType::QString && (v.toString() == QLatin1String("YES") ||
                                                                      v.toString() == QLatin1String("NO"))))
        return {};
      return QStringLiteral("YES or NO");
    case Kind::kName:
      for (const char* name : quirel::frontend::kOrientationNames)
        if (type == QMetaType::QString && v.toString() == QLatin1String(name)) return {};
      return QStringLiteral("one of Long0, Long90, Long180, Long270, Wide0, Wide90, Wide180 or Wide270");
    case Kind::kChoice:
      for (int choice : rule.choices)
        if (isNumber && d == choice) return {};
      return QLatin1String(rule.takes);
    case Kind::kWhole:
      if (isNumber && d == std::trunc(d) && d >= INT32_MIN && d <= INT32_MAX) return {};
      if (*rule.takes) return QLatin1String(rule.takes);
      return range(!isNumber ? QStringLiteral("a number, ") : d != std::trunc(d) ? QStringLiteral("a whole number, ") : QString());
    case Kind::kLength:
    case Kind::kReal:
      if (isNumber && std::isfinite(d)) return {};
      return range(isNumber ? QString() : QStringLiteral("a number, "));
  }
  return {};
}

// Why the scan cannot take `parameters`: the first setting it cannot do
// without that is missing, or the first setting whose value it cannot hold;
// empty when there is none (or there are no parameters at all: the
// defaults). A missing number would read as 0, which is no resolution or
// paper size.
QString SettingProblem(const QVariantMap& parameters) {
  if (parameters.isEmpty()) return QString();
  const auto yes = [&](const char* key) {
    const QVariant v = parameters.value(QLatin1String(key));
    return v.typeId() == QMetaType::Bool ? v.toBool() : v.toString() == QLatin1String("YES");
  };
  QStringList keys{"ScanType", "Resolution", "PaperWidth", "FormatType"};
  if (!yes("AutoLength")) keys << "PaperHeight";
  if (!yes("FullPage")) keys << "ScanWidth" << "ScanHeight";
  for (const QString& key : keys)
    if (!parameters.contains(key)) return QStringLiteral("The setting %1 is missing from the parameters.").arg(key);
  for (const SettingRule& rule : kSettingRules) {
    const auto it = parameters.find(QLatin1String(rule.key));
    if (it == parameters.end()) continue;
    if (const QString takes = Unfit(rule, *it, yes("UsingMetric")); !takes.isEmpty())
      return QStringLiteral("The setting %1 is %2; it must be %3.").arg(QLatin1String(rule.key), Described(*it), takes);
  }
  return QString();
}

}  // namespace

Quirel_Action::Quirel_Action(const quirel::amhost::AMBundle& bundle, const QVariantMap& parameters)
    : AMBundleAction(bundle, parameters) {}

Quirel_Action::~Quirel_Action() = default;

QWidget* Quirel_Action::loadView() {
  auto* view = new QWidget;
  Ui::ActionView form;
  form.setupUi(view);
  scanController = std::make_unique<Quirel_ScanController_Action>();
  scanController->setAmAction(this);
  scanController->bindActionOutlets(view);
  return view;
}

void Quirel_Action::opened() {
  isOpen = true;
  scanController->setupUi();
  QVariantMap params = parameters();
  params.remove(QStringLiteral("temporary items path"));
  scanController->updateFromParameters(params);
}

void Quirel_Action::updateParameters() {
  if (!scanController) return;
  QVariantMap params = parameters();
  scanController->updateParameters(&params);
  setParameters(params);
}

QString Quirel_Action::description() const {
  const QString controllerText = scanController ? scanController->description() : QStringLiteral("(null)");
  return QString::asprintf("action (%lx): ", (unsigned long)(uintptr_t)this) + controllerText;
}

void Quirel_Action::fail(QVariantMap* errorInfo, const QString& message) {
  if (errorInfo) *errorInfo = quirel::amhost::AMErrorInfo(message);
}

QString Quirel_Action::runWithInput(const QString& input, AMBundleAction*, QVariantMap* errorInfo) {
  QVariantMap error;
  bool scanned = false;
  [&] {
    // The view and its set-up.
    if (!scanController) {
      performOnMainThreadAndWait([this] {
        view();
        opened();
      });
    }
    // The application bundle.
    if (scanController->bundle().isEmpty()) {
      fail(&error,
           "Quirel application bundle not found. (The Quirel action must remain inside the application bundle; it "
           "cannot run if installed anywhere else.)");
      return;
    }
    // Where the path comes from.
    bool ask = input.isEmpty();
    const bool inputIsDir = !ask && QFileInfo(input).isDir();

    // The settings of this run. The scan job scans with the controller's
    // settings, so parameters read for an action that was never opened go
    // into them too.
    settings = nullptr;
    QVariantMap stored = parameters();
    stored.remove(QStringLiteral("temporary items path"));
    if (const QString problem = SettingProblem(stored); !problem.isEmpty()) {
      fail(&error, QStringLiteral("Scan settings not valid. ") + problem);
      return;
    }
    QString unshown;
    performOnMainThreadAndWait([this, &unshown] {
      if (isOpen) {
        if (scanController->checkSettings()) settings = &scanController->settings();
        unshown = scanController->takeUnshownAlert();
      } else {
        Quirel_Settings& s = scanController->settings();
        s.readFromDictionary(parameters());
        s.mScanController = scanController.get();
        settings = &s;
      }
    });
    if (!settings) {
      // Without a display the alert's text goes with the error.
      fail(&error, unshown.isEmpty() ? QStringLiteral("Scan settings not valid.")
                                     : QStringLiteral("Scan settings not valid. ") + unshown.trimmed());
      return;
    }
    Quirel_Settings& s = *settings;

    // The path.
    bool chosenByUser = false;
    if ((ask || inputIsDir) && !userCanAnswer()) {
      fail(&error, (ask ? QStringLiteral("No output file was given")
                        : QStringLiteral("The input %1 is a folder").arg(input)) +
                       QStringLiteral(", and there is no display for the save panel that would ask for the file. "
                                      "Give the output file's path as the input."));
      return;
    }
    if (ask || inputIsDir) {
      const QString start = inputIsDir ? input : QString();
      performOnMainThreadAndWait([this, start] { getPathFromUser(start); });
      chosenByUser = true;
    } else {
      filePath = input;
    }
    if (!filePath) {
      fail(&error, "User cancelled save.");
      return;
    }

    // The extension the format needs.
    // The name the engine writes, by the one rule ("Report.PDF" is kept).
    const QString path = Quirel_Settings::CompleteOutputPath(*filePath, s.mFileType);
    filePath = path;

    // An existing file given as input is kept when the options say so.
    const bool exists = QFileInfo::exists(path);
    if (exists && !chosenByUser && s.mFileAction == 3) {
      fail(&error, QStringLiteral("File exists (& options are set to prevent this): %1.").arg(path));
      return;
    }

    // The scan.
    s.setFilePath(path, exists && s.mFileAction == 2);
    if (mStopRequested) {
      fail(&error, "Stopped before the scan began; no page scanned.");
      return;
    }
    // Without a display nobody would see the preview window.
    const bool preview = s.mPreview && userCanAnswer();
    if (preview) performOnMainThreadAndWait([this] { scanController->showPreview(); });
    scanController->clearErrinfo();
    scanned = true;
    scanController->scanJob()->startScan();
    // A stop asked for while the scan was starting (which clears the
    // engine's stop request) still stops it.
    if (mStopRequested) scanController->scanJob()->stopScan();
    scanController->scanJob()->waitForScanEnd();

    // The result.
    if (const std::optional<QVariantMap> e = scanController->errinfo()) {
      error = *e;
    } else if (scanController->finishedScans() == 0) {
      // A scan whose end was never reported did not succeed.
      fail(&error, "The scan ended without reporting its result.");
    }
    if (preview) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      performOnMainThreadAndWait([this] { scanController->closePreview(); });
    }
  }();

  mLastRunStopped = mStopRequested || (scanned && scanController->lastScanStatus() == ZuzuvovOvav::kScanStoppedEarly);
  mLastRunPages = scanned ? scanController->lastScanPages() : 0;
  mLastRunStatus = scanned && scanController->finishedScans() > 0 ? scanController->lastScanStatus() : -1;
  mStopRequested = false;
  // The error, and the path in any case.
  if (!error.isEmpty()) {
    Log("quirel action error: %s", quirel::amhost::AMErrorMessage(error).toUtf8().constData());
    if (errorInfo) *errorInfo = error;
  }
  return filePath.value_or(QString());
}

void Quirel_Action::stopAction() {
  mStopRequested = true;
  if (scanController) scanController->scanJob()->stopScan();
}

void Quirel_Action::getPathFromUser(const QString& directory) {
  ActionSavePanel panel(this);
  scanController->configureSavePanel(&panel);
  if (!directory.isEmpty()) panel.setDirectory(directory);
  mPanel = &panel;
  const int result = panel.exec();
  mPanel = nullptr;
  if (result == 0) filePath.reset();
}

void Quirel_Action::panelUserEnteredFilename(QFileDialog* panel, const QString& name) {
  const QString dir = panel->directory().absolutePath();
  // The name as the engine will write it, by the one rule.
  const QString path = Quirel_Settings::CompleteOutputPath(QStringLiteral("%1/%2").arg(dir, name),
                                                           scanController->settings().mFileType);
  filePath = path;

  if (!QFileInfo::exists(path)) {
    static_cast<QDialog*>(panel)->done(1);
    return;
  }

  auto* alert = new QMessageBox(panel);
  alert->setAttribute(Qt::WA_DeleteOnClose);
  alert->setWindowModality(Qt::WindowModal);
  alert->setWindowTitle("Quirel");
  alert->setIcon(QMessageBox::Warning);
  // The file that would be replaced, not the name as typed ("old" for old.pdf).
  alert->setText(QString(QChar(0x201C)) + QFileInfo(path).fileName() + QChar(0x201D) +
                 " already exists. Do you want to replace it, or append to it, or stop?");
  alert->setInformativeText(QStringLiteral("A file with the same name already exists in the folder %1. You may replace "
                                           "the file, or append new pages to the end of it, or stop this action.")
                                .arg(QFileInfo(dir).fileName()));
  QPushButton* replace = alert->addButton("Replace", QMessageBox::AcceptRole);
  QPushButton* append = alert->addButton("Append", QMessageBox::AcceptRole);
  QPushButton* stop = alert->addButton("Stop", QMessageBox::RejectRole);
  replace->setObjectName("replaceBtn");
  append->setObjectName("appendBtn");
  stop->setObjectName("stopBtn");
  const int action = scanController->settings().mFileAction;
  alert->setDefaultButton(action == 1 ? replace : action == 2 ? append : stop);
  alert->setEscapeButton(stop);
  connect(alert, &QMessageBox::finished, this, [this, alert, replace, append] {
    QAbstractButton* clicked = alert->clickedButton();
    appendConfirmDidEnd(clicked == replace ? kReplaceReturn : clicked == append ? kAppendReturn : kStopReturn);
  });
  mSheet = alert;
  alert->open();
}

void Quirel_Action::appendConfirmDidEnd(int returnCode) {
  if (mSheet) mSheet->hide();
  Quirel_Settings& s = scanController->settings();
  if (returnCode == kReplaceReturn) {
    s.mFileAction = 1;
  } else if (returnCode == kAppendReturn) {
    s.mFileAction = 2;
  } else {
    filePath.reset();
    s.mFileAction = 3;
  }
  if (mPanel) static_cast<QDialog*>(mPanel.data())->done(1);
}
