// Quirel_ScanController_App: what a scan did to its file and why it failed, in the window's words.
#include <QFileInfo>
#include <QLineEdit>
#include <QRegularExpression>

#include "Quirel_ScanController_App.h"

using quirel::frontend::Quirel_Settings;

namespace {

// The tool's failure as it tells it: its message, without the "quirel: "
// that starts its lines, and the outcome it names beside it (quirel(1)):
// a key and the option to change, both empty when it names none.
struct ToolOutcome {
  QString text, key, option;
};

ToolOutcome ReadOutcome(const QString& err, bool doneSheet) {
  ToolOutcome outcome;
  QStringList lines;
  for (QString line : err.split('\n')) {
    if (line.startsWith("quirel-outcome: ")) {
      const QStringList words = line.mid(16).split(' ', Qt::SkipEmptyParts);
      outcome.key = words.value(0);
      outcome.option = words.value(1);
      continue;
    }
    if (line.startsWith("quirel: ")) line = line.mid(8);
    if (!line.isEmpty()) line[0] = line[0].toUpper();
    lines << line;
  }
  // The advice for pages left in the feeder, as the window offers it: Scan
  // More on the done sheet, Append… after an alert.
  const QString more = QString::fromUtf8(doneSheet ? "click “Scan More”" : "click “Append…”");
  for (QString& line : lines)
    for (const char* it : {"them", "it"}) line.replace(QString("scan %1 with --append").arg(it), more);
  // Sentences that tell what to type in a shell (they name an option) are
  // left out; the window gives its own advice. A text that is nothing but
  // such sentences stays whole: the user sees the tool's words, never none.
  static const QRegularExpression option("(^|[\\s(“'])--[a-z]");
  static const QRegularExpression sentenceEnd("(?<=[.;])\\s+");
  QStringList kept;
  for (const QString& line : lines) {
    QStringList sentences;
    for (const QString& sentence : line.split(sentenceEnd))
      if (!sentence.contains(option)) sentences << sentence;
    if (!sentences.isEmpty()) kept << sentences.join(' ');
  }
  outcome.text = kept.join('\n').trimmed();
  if (outcome.text.isEmpty()) outcome.text = lines.join('\n').trimmed();
  return outcome;
}

QString Pages(int n) { return n == 1 ? QString("1 page") : QString("%1 pages").arg(n); }

}  // namespace

QString Quirel_ScanController_App::fileOutcome() const {
  const QString name = QString("“%1”").arg(QFileInfo(mScanSettings.filePath()).fileName());
  const int pages = lastScanPages();
  if (!QFileInfo::exists(mScanSettings.filePath())) return "No file was written.";
  if (mScanSettings.appending()) {
    if (pages > 0) return QString("%1 %2 added to %3.").arg(Pages(pages), pages == 1 ? "was" : "were", name);
    if (pages == 0) return QString("Nothing was added to %1; it is as it was.").arg(name);
    return QString("The pages scanned before the problem were added to %1.").arg(name);
  }
  if (pages > 0) return QString("%1 %2 in %3.").arg(Pages(pages), pages == 1 ? "is" : "are", name);
  // The scan replaces a file only once its first page is in.
  if (pages == 0 && mFileWasThere) return QString("%1 was not replaced; it is as it was.").arg(name);
  if (pages == 0) return "No file was written.";
  return QString("The pages scanned before the problem are in %1.").arg(name);
}

QLineEdit* Quirel_ScanController_App::fieldOfOption(const QString& option) const {
  // As getArgs() sends them: a turned page swaps width and length, a scan
  // of the full page sends the paper's size as its area.
  const Quirel_Settings& s = mScanSettings;
  const bool f = s.dimsFlipped(), full = s.mScanFullPage;
  const bool across = option == "--width" || option == "--left" || option == "--paper-width";
  QLineEdit* paper = across != f ? paperWidthTxt : paperLengthTxt;
  if (option == "--paper-width" || option == "--paper-height") return paper;
  if (option == "--width" || option == "--height") return full ? paper : (across != f ? scanWidthTxt : scanHeightTxt);
  if (option == "--left" || option == "--top") return full ? paper : (across != f ? scanLeftTxt : scanTopTxt);
  if (option == "--threshold") return thresholdTxt;
  if (option == "--black") return blackPointTxt;
  if (option == "--white") return whitePointTxt;
  return nullptr;
}

QString Quirel_ScanController_App::failureWords(const QString& err, bool doneSheet, QStringList* info) const {
  const ToolOutcome outcome = ReadOutcome(err, doneSheet);
  const QString name = QFileInfo(mScanSettings.filePath()).fileName();
  const bool pdf = mScanSettings.mFileType == quirel::frontend::kFormatPdf;
  if (outcome.key == "no-scanner") {
    *info << "Check that it is switched on and connected by USB; its name shows at the top of the window once it is "
             "found.";
    return "No supported scanner is attached.";
  }
  if (outcome.key == "no-file") {
    *info << "Click Scan… to make a new file.";
    return QString("There is no file “%1” to add pages to.").arg(name);
  }
  if (outcome.key == "other-format") {
    *info << QString("Choose %1 as the file format, or choose a %2 file.").arg(pdf ? "TIFF" : "PDF", pdf ? "PDF" : "TIFF");
    return QString("Pages can’t be added to “%1”: it is not a %2 file.").arg(name, pdf ? "PDF" : "TIFF");
  }
  if (QLineEdit* field = outcome.key == "refused" ? fieldOfOption(outcome.option) : nullptr) {
    const bool level = field == thresholdTxt || field == blackPointTxt || field == whitePointTxt;
    *info << (level ? QString("Give a whole number from 0 to 255.")
                    : QString("The scan area must lie on the paper and be at least one pixel wide and long at the "
                              "resolution chosen."));
    return QString("The %1 “%2” can’t be used for this scan.").arg(fieldName(field), field->text().trimmed());
  }
  return outcome.text;
}

