// Quirel_ScanController_Base: outlets, set-up, control actions, defaults, scanner tracking and previews.
#include "Quirel_ScanController_Base.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QSlider>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QWidget>
#include <cmath>
#include <thread>

#include "AppBundle.h"
#include "ControlValues.h"
#include "OrientationImages.h"
#include "Quirel_UsbMonitor.h"
#include "ScanPreviewControl.h"

using quirel::frontend::PreviewBitmap;
using quirel::frontend::PreviewBitmapOwner;
using quirel::frontend::Quirel_Settings;
using quirel::frontend::kFormatPdf;
using quirel::frontend::kFormatTiff;
using quirel::frontend::kFormatTiffDeflate;
using quirel::frontend::kScanTypeLineArt;
using quirel::frontend::ScannerInfo;

using namespace quirel::gui;


// ---------------------------------------------------------------------------
// Life cycle

Quirel_ScanController_Base::Quirel_ScanController_Base(quirel::frontend::ScanJobFactory makeScanJob,
                                                       QObject* parent)
    : QObject(parent) {
  // The factory receives this controller, so the job is made with its controller at hand. It is
  // held in mScanJob until destruction.
  mScanJob = makeScanJob(this);
}

Quirel_ScanController_Base::~Quirel_ScanController_Base() {
  // The monitor goes before the job. Its callback reaches the job through usbChange() and
  // getScannerInfo(), so no report may arrive once the job is gone.
  mUsbMonitor.reset();
  mScanJob.reset();
}

QString Quirel_ScanController_Base::bundle() const { return quirel::frontend::MainBundlePath(); }

QString Quirel_ScanController_Base::description() const {
  // The controller's address in hex, followed by the settings' own description.
  return QString::asprintf("controller (%lx): ", (unsigned long)(uintptr_t)this) + mSettings.description();
}

void Quirel_ScanController_Base::bindOutlets(QWidget* root) {
  // `outlet` is taken by reference, and its pointee type picks the class that findChild() looks
  // for. A widget that is missing or of another class leaves the outlet null, and every later use
  // checks for that.
  auto find = [root](auto*& outlet, const char* name) {
    using T = std::remove_pointer_t<std::remove_reference_t<decltype(outlet)>>;
    outlet = root->findChild<T*>(QString::fromLatin1(name));
  };
// #name turns the member's name into the objectName, so the form's name must match the member
// exactly.
#define QUIREL_OUTLET(name) find(name, #name)
  QUIREL_OUTLET(modelTxt);
  QUIREL_OUTLET(depthMnu);
  QUIREL_OUTLET(resolutionMnu);
  QUIREL_OUTLET(paperWidthLbl);
  QUIREL_OUTLET(paperWidthTxt);
  QUIREL_OUTLET(autoPaperLengthCbx);
  QUIREL_OUTLET(paperLengthLbl);
  QUIREL_OUTLET(paperLengthTxt);
  QUIREL_OUTLET(scanSourceBtns);
  QUIREL_OUTLET(duplexCbx);
  QUIREL_OUTLET(flipBacksCbx);
  QUIREL_OUTLET(skipFirstCbx);
  QUIREL_OUTLET(skipLastCbx);
  QUIREL_OUTLET(orientation1Btn);
  QUIREL_OUTLET(orientation2Btn);
  QUIREL_OUTLET(orientation3Btn);
  QUIREL_OUTLET(orientation4Btn);
  QUIREL_OUTLET(flipBtn);
  QUIREL_OUTLET(feedSideTxt);
  QUIREL_OUTLET(scanFullPageCbx);
  QUIREL_OUTLET(scanLeftLbl);
  QUIREL_OUTLET(scanLeftTxt);
  QUIREL_OUTLET(scanWidthLbl);
  QUIREL_OUTLET(scanWidthTxt);
  QUIREL_OUTLET(scanTopLbl);
  QUIREL_OUTLET(scanTopTxt);
  QUIREL_OUTLET(scanHeightLbl);
  QUIREL_OUTLET(scanHeightTxt);
  QUIREL_OUTLET(doubleThicknessCbx);
  QUIREL_OUTLET(doubleLengthCbx);
  QUIREL_OUTLET(thresholdMtx);
  QUIREL_OUTLET(thresholdTxt);
  QUIREL_OUTLET(blackPointTxt);
  QUIREL_OUTLET(whitePointTxt);
  QUIREL_OUTLET(densitySld);
  QUIREL_OUTLET(fileFormatBtns);
  QUIREL_OUTLET(contrastTab);
  QUIREL_OUTLET(pwUnitLbl);
  QUIREL_OUTLET(phUnitLbl);
  QUIREL_OUTLET(slUnitLbl);
  QUIREL_OUTLET(swUnitLbl);
  QUIREL_OUTLET(stUnitLbl);
  QUIREL_OUTLET(shUnitLbl);
  QUIREL_OUTLET(imageVw);
  QUIREL_OUTLET(stopBtn);
#undef QUIREL_OUTLET

  // Actions follow the user's clicks only; setting a control from the
  // settings must not run them again.
  auto onClick = [this](QAbstractButton* b, void (Quirel_ScanController_Base::*action)()) {
    if (b) connect(b, &QAbstractButton::clicked, this, action);
  };
  // activated, unlike currentIndexChanged, is not emitted when applySettings() sets the index, so
  // setting a menu from the settings runs no action.
  if (depthMnu) connect(depthMnu, &QComboBox::activated, this, &Quirel_ScanController_Base::doDepth);
  if (resolutionMnu) connect(resolutionMnu, &QComboBox::activated, this, &Quirel_ScanController_Base::doResolution);
  onClick(autoPaperLengthCbx, &Quirel_ScanController_Base::doDetectPaperLen);
  if (scanSourceBtns)
    connect(scanSourceBtns, &QButtonGroup::buttonClicked, this, &Quirel_ScanController_Base::doScanSource);
  for (QAbstractButton* b : {orientation1Btn, orientation2Btn, orientation3Btn, orientation4Btn})
    if (b) connect(b, &QAbstractButton::clicked, this, [this, b] { doOrientation(b); });
  onClick(flipBtn, &Quirel_ScanController_Base::doFlip);
  for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{duplexCbx, flipBacksCbx, skipFirstCbx, skipLastCbx})
    if (b) connect(b, &QAbstractButton::clicked, this, [this, b] { doDuplex(b); });
  onClick(scanFullPageCbx, &Quirel_ScanController_Base::doFullPage);
  onClick(doubleThicknessCbx, &Quirel_ScanController_Base::doDouble);
  onClick(doubleLengthCbx, &Quirel_ScanController_Base::doDouble);
  if (thresholdMtx)
    connect(thresholdMtx, &QButtonGroup::buttonClicked, this, &Quirel_ScanController_Base::doThresholdMtx);
  if (fileFormatBtns)
    connect(fileFormatBtns, &QButtonGroup::buttonClicked, this, &Quirel_ScanController_Base::doFileType);
  // The density is applied once, when a drag ends, not for every value the slider passes.
  if (densitySld) connect(densitySld, &QSlider::sliderReleased, this, &Quirel_ScanController_Base::doDensity);
  onClick(stopBtn, &Quirel_ScanController_Base::doStop);
  for (QLineEdit* f : {paperWidthTxt, paperLengthTxt, scanLeftTxt, scanWidthTxt, scanTopTxt, scanHeightTxt, thresholdTxt,
                       blackPointTxt, whitePointTxt})
    if (f) connect(f, &QLineEdit::textEdited, this, [this, f] { readTextField(f); });
}

void Quirel_ScanController_Base::readTextField(QLineEdit* field) { readNumberField(field, nullptr); }

void Quirel_ScanController_Base::readNumberField(QLineEdit* field, QString* problems) {
  // A disabled field keeps its setting. A paper length under automatic detection also returns
  // early, without marking the field.
  if (!field || !field->isEnabled()) return;
  Quirel_Settings& s = mSettings;
  const QString text = field->text().trimmed();
  double* real = nullptr;
  int32_t* whole = nullptr;
  if (field == paperWidthTxt) {
    real = &s.mPaperWidth;
  } else if (field == paperLengthTxt) {
    if (s.autoLength()) return;
    real = &s.mPaperLength;
  } else if (field == scanLeftTxt || field == scanWidthTxt || field == scanTopTxt || field == scanHeightTxt) {
    // An empty area field (and "auto" as the height) keeps its value.
    if (text.isEmpty() || (field == scanHeightTxt && text == "auto")) {
      MarkNotANumber(field, false);
      return;
    }
    real = field == scanLeftTxt ? &s.mScanLeft : field == scanWidthTxt ? &s.mScanWidth
                                : field == scanTopTxt  ? &s.mScanTop
                                                       : &s.mScanHeight;
  } else if (field == thresholdTxt || field == blackPointTxt || field == whitePointTxt) {
    whole = field == thresholdTxt ? &s.mThreshold : field == blackPointTxt ? &s.mBlackPoint : &s.mWhitePoint;
  } else {
    return;
  }
  // Every field is first read as a real number. A level field then takes only what
  // ReadWholeNumber() accepts, whatever ReadNumber() made of the text.
  std::optional<double> value = ReadNumber(text);
  if (whole) {
    const std::optional<int> n = ReadWholeNumber(text);
    value = n ? std::optional<double>(*n) : std::nullopt;
  }
  // The mark is set or cleared on each read, so correcting the text removes it.
  MarkNotANumber(field, !value);
  if (!value) {
    if (problems)
      *problems += text.isEmpty() ? QString("The %1 is empty. ").arg(fieldName(field))
                                  : QString("The %1 “%2” is not %3. ").arg(fieldName(field), text, whole ? "a whole number" : "a number");
    return;
  }
  if (real) *real = *value;
  // The value came from a whole number, so the cast loses nothing.
  if (whole) *whole = int32_t(*value);
}

QString Quirel_ScanController_Base::fieldName(const QLineEdit* field) const {
  // A label "Width:" becomes "width", so the result reads "paper width". A missing label leaves
  // only the prefix.
  auto shown = [](const QLabel* label) {
    QString t = label ? label->text() : QString();
    t.remove(':');
    return t.trimmed().toLower();
  };
  if (field == paperWidthTxt) return "paper " + shown(paperWidthLbl);
  if (field == paperLengthTxt) return "paper " + shown(paperLengthLbl);
  if (field == scanLeftTxt) return "scan area " + shown(scanLeftLbl);
  if (field == scanWidthTxt) return "scan area " + shown(scanWidthLbl);
  if (field == scanTopTxt) return "scan area " + shown(scanTopLbl);
  if (field == scanHeightTxt) return "scan area " + shown(scanHeightLbl);
  if (field == thresholdTxt) return "threshold";
  if (field == blackPointTxt) return "black point";
  if (field == whitePointTxt) return "white point";
  return "field";
}

void Quirel_ScanController_Base::markNumberFields() {
  for (QLineEdit* f : {paperWidthTxt, paperLengthTxt, scanLeftTxt, scanWidthTxt, scanTopTxt, scanHeightTxt, thresholdTxt,
                       blackPointTxt, whitePointTxt}) {
    if (!f) continue;
    const QString text = f->text().trimmed();
    const bool area = f == scanLeftTxt || f == scanWidthTxt || f == scanTopTxt || f == scanHeightTxt;
    const bool level = f == thresholdTxt || f == blackPointTxt || f == whitePointTxt;
    // These are the same rules as readNumberField(), checked without writing the settings.
    // Disabled fields, empty area fields and "auto" as the height are never marked.
    const bool fine = !f->isEnabled() || (area && (text.isEmpty() || (f == scanHeightTxt && text == "auto"))) ||
                      (level ? ReadWholeNumber(text).has_value() : ReadNumber(text).has_value());
    MarkNotANumber(f, !fine);
  }
}

void Quirel_ScanController_Base::setupUi() {
  // The resolution items are enabled by applySettings() alone (Qt has no
  // automatic enabling of pop-up items to turn off).
  if (paperWidthLbl) paperWidthOrigLblTxt = paperWidthLbl->text();
  if (paperLengthLbl) {
    const QString text = paperLengthLbl->text();
    // Only the text after the first blank is kept. "Paper Length:" gives "Length:", and a label
    // without a blank gives an empty text.
    int blank = -1;
    for (int i = 0; i < text.size(); ++i)
      if (text[i].isSpace()) {
        blank = i;
        break;
      }
    paperLengthOrigLblTxt = blank >= 0 ? text.mid(blank + 1) : QString();
  }
  if (scanTopLbl) scanTopOrigLblTxt = scanTopLbl->text();
  if (scanLeftLbl) scanLeftOrigLblTxt = scanLeftLbl->text();
  if (scanHeightLbl) scanHeightOrigLblTxt = scanHeightLbl->text();
  if (scanWidthLbl) scanWidthOrigLblTxt = scanWidthLbl->text();

  // The unit is set once here: "mm" when metric, otherwise "in.".
  const QString unit = mSettings.mUsingMetric ? "mm" : "in.";
  for (QLabel* l : {pwUnitLbl, phUnitLbl, slUnitLbl, swUnitLbl, stUnitLbl, shUnitLbl}) SetText(l, unit);

  // The model label's text in the form is what getScannerInfo() shows while no scanner is found.
  if (modelTxt) noScannerLblTxt = modelTxt->text();

  // Scanners already attached are reported while the monitor starts, so
  // the scanner's details are known before set-up goes on.
  mUsbMonitor = Quirel_UsbMonitor::create(
      [this](bool arrived, uint32_t location, uint16_t product) { usbChange(arrived, location, product); });

  std::thread([] {}).detach();

  // From here on, a change of scanner also reapplies the settings to the controls.
  mIsSetUp = true;
  if (QWidget* w = modelTxt ? modelTxt->window() : nullptr) {
    w->raise();
    w->activateWindow();
  }
}

void Quirel_ScanController_Base::updatePreviewSize() {
  if (!imageVw) return;
  const QSize size = imageVw->adjustedPreviewSize();
  mSettings.setPreviewSize(size.width(), size.height());
}

void Quirel_ScanController_Base::doErrorPanel(const QString& text) {
  // The alert has no parent. exec() runs it modally and returns only once it is closed.
  QMessageBox alert;
  alert.setText(text);
  alert.exec();
}

void Quirel_ScanController_Base::configureSavePanel(QFileDialog* panel) const {
  // Any format other than PDF gets the TIFF title, filter and suffix.
  const bool pdf = mSettings.mFileType == kFormatPdf;
  panel->setWindowTitle("Quirel");
  panel->setLabelText(QFileDialog::Accept, "Save");
  panel->setLabelText(QFileDialog::FileName, pdf ? "Create PDF:" : "Create TIFF:");
  panel->setNameFilter(pdf ? "PDF (*.pdf)" : "TIFF (*.tif)");
  panel->setDefaultSuffix(pdf ? "pdf" : "tif");
  panel->setFileMode(QFileDialog::AnyFile);
}

// ---------------------------------------------------------------------------
// Control actions

void Quirel_ScanController_Base::doDepth() {
  Quirel_Settings& s = mSettings;
  const int before = s.mScanTypeTag;
  s.mScanTypeTag = SelectedItemTag(depthMnu);
  // Leaving line art turns plain TIFF back into deflate TIFF when mUseTifZLib is set. Entering
  // line art turns deflate into plain TIFF but leaves mUseTifZLib as it was, so a later return
  // restores the deflate choice.
  if (before == kScanTypeLineArt && s.mScanTypeTag != kScanTypeLineArt) {
    if (s.mFileType == kFormatTiff && s.mUseTifZLib) s.mFileType = kFormatTiffDeflate;
  } else if (before != kScanTypeLineArt && s.mScanTypeTag == kScanTypeLineArt) {
    if (s.mFileType == kFormatTiffDeflate) s.mFileType = kFormatTiff;
  }
  // Line art goes back to 1200 when mWas1200 is set. Other types are capped, so 1200 becomes 600.
  if (s.mScanTypeTag == kScanTypeLineArt && s.mWas1200)
    s.mResolution = 1200;
  else if (s.mScanTypeTag != kScanTypeLineArt && s.mResolution > 600)
    s.mResolution = 600;
  applySettings();
}

void Quirel_ScanController_Base::doResolution() {
  mSettings.mResolution = SelectedItemTag(resolutionMnu);
  applySettings();
}

void Quirel_ScanController_Base::doDetectPaperLen() {
  mSettings.mAutoLength = IsOn(autoPaperLengthCbx);
  applySettings();
}

void Quirel_ScanController_Base::doScanSource() {
  const bool flatbed = SelectedTag(scanSourceBtns) == 2;
  // Each source keeps its own orientation: the current one is swapped with oldOrientation only
  // when the source really changes. Clicking the selected button again swaps nothing.
  if (flatbed != mSettings.mFlatbed) std::swap(mSettings.mOrientation, oldOrientation);
  mSettings.mFlatbed = flatbed;
  applySettings();
}

int Quirel_ScanController_Base::orientationForButton(QObject* button, bool flip) const {
  const bool flatbed = mSettings.mFlatbed;
  // Feeder codes depend on the flip and flatbed codes do not. For example, button 3 gives 5, or 7
  // with the flip on, and 1 on the flatbed. Button 1, or any other sender, gives 0, or 2 with the
  // flip on.
  if (button && button == orientation2Btn) return flatbed ? 2 : (flip ? 3 : 1);
  if (button && button == orientation3Btn) return flatbed ? 1 : (flip ? 7 : 5);
  if (button && button == orientation4Btn) return flatbed ? 3 : (flip ? 6 : 4);
  return flip ? 2 : 0;
}

void Quirel_ScanController_Base::doOrientation(QObject* sender) {
  mSettings.mOrientation = orientationForButton(sender, IsOn(flipBtn));
  applySettings();
}

void Quirel_ScanController_Base::doFlip() {
  if (mSettings.mFlatbed) return;
  const bool flip = IsOn(flipBtn);
  // Bit 1 of an orientation code is the half turn (Long0/Long180,
  // Long90/Long270, ...): the flip button sets or clears it.
  int& o = mSettings.mOrientation;
  // With the flip on, 5 becomes 7; with it off, 3 becomes 1. Codes outside 0 to 7 are left as they
  // are.
  if (o >= 0 && o <= 7) o = flip ? (o | 2) : (o & ~2);
  applySettings();
}

void Quirel_ScanController_Base::doDuplex(QObject* sender) {
  Quirel_Settings& s = mSettings;
  s.mDuplex = IsOn(duplexCbx);
  // The sub-options are recorded only while duplex is on. With it off, their stored values stay as
  // they were.
  if (s.mDuplex) {
    if (sender == flipBacksCbx) s.mFlipBacks = IsOn(flipBacksCbx);
    if (sender == skipFirstCbx) s.mSkipFirst = IsOn(skipFirstCbx);
    if (sender == skipLastCbx) s.mSkipLast = IsOn(skipLastCbx);
  }
  applySettings();
}

void Quirel_ScanController_Base::doFullPage() {
  Quirel_Settings& s = mSettings;
  s.mScanFullPage = IsOn(scanFullPageCbx);
  // The controls are read first so that the paper size is current. When full page is turned off
  // and the area starts at 0, the area takes the paper's size: a top of 0 with an 11 in. paper
  // gives a height of 11.
  parseSettings();
  if (!s.mScanFullPage) {
    if (s.mScanTop == 0) s.mScanHeight = s.mPaperLength;
    if (s.mScanLeft == 0) s.mScanWidth = s.mPaperWidth;
  }
  applySettings();
}

void Quirel_ScanController_Base::doDouble() {
  // A box that is disabled shows no choice of the user's: it keeps its own.
  if (doubleThicknessCbx && doubleThicknessCbx->isEnabled()) mSettings.mDoubleThickness = IsOn(doubleThicknessCbx);
  if (doubleLengthCbx && doubleLengthCbx->isEnabled()) mSettings.mDoubleLength = IsOn(doubleLengthCbx);
  applySettings();
}

void Quirel_ScanController_Base::doThresholdMtx() {
  const int tag = SelectedTag(thresholdMtx);
  // Tag 0 selects the default threshold and tag 1 the dynamic one. Any other tag clears both.
  mSettings.mDefaultThreshold = tag == 0;
  mSettings.mDynamicThreshold = tag == 1;
  applySettings();
}

void Quirel_ScanController_Base::doFileType() {
  mSettings.mFileType = SelectedTag(fileFormatBtns);
  // In line art the choice leaves mUseTifZLib alone, so doDepth() still knows the deflate choice
  // on leaving line art. This action calls no applySettings().
  if (mSettings.mScanTypeTag != kScanTypeLineArt) mSettings.mUseTifZLib = mSettings.mFileType == kFormatTiffDeflate;
}

void Quirel_ScanController_Base::doDensity() {
  if (!densitySld) return;
  // For a slider from 0 to its maximum, the position is scaled to 0 through 1 and mapped to
  // 3^(2s−1). s = 0 gives 1/3, s = 0.5 gives 1 and s = 1 gives 3. A maximum of 0 is divided as 1.
  const double s = densitySld->value() / double(densitySld->maximum() > 0 ? densitySld->maximum() : 1);
  mSettings.mDensityFactor = std::pow(3.0, 2 * s - 1);
  applySettings();
}

void Quirel_ScanController_Base::doStop() {
  if (mScanJob) mScanJob->stopScan();
  // The tool may take a while to finish its page and file: the disabled
  // button shows that the stop has been asked for.
  SetEnabled(stopBtn, false);
}

// ---------------------------------------------------------------------------
// Defaults

void Quirel_ScanController_Base::loadDefaultArgs() {
  // Stored defaults, when there are any, are read into the settings. The controls are set in
  // either case.
  if (const std::optional<QVariantMap> stored = mSettings.readDictionary()) mSettings.readFromDictionary(*stored);
  applySettings();
}

void Quirel_ScanController_Base::saveArgsAsDefaults() { saveArgsAsDefaults(mSettings); }

void Quirel_ScanController_Base::saveArgsAsDefaults(const Quirel_Settings& scanned) {
  // The stored dictionary is the base, so writeToDictionary() writes into it rather than into an
  // empty map.
  QVariantMap stored = scanned.readDictionary().value_or(QVariantMap());
  scanned.writeToDictionary(&stored);
  scanned.writeDictionary(stored);
}

void Quirel_ScanController_Base::updateParameters(QVariantMap* parameters) const {
  mSettings.writeToDictionary(parameters);
}

void Quirel_ScanController_Base::updateFromParameters(const QVariantMap& parameters) {
  // Empty parameters leave the settings untouched, but the controls are still set from them.
  if (!parameters.isEmpty()) mSettings.readFromDictionary(parameters);
  applySettings();
}

// ---------------------------------------------------------------------------
// Scanner tracking

void Quirel_ScanController_Base::usbChange(bool, uint32_t, uint16_t) { getScannerInfo(); }

void Quirel_ScanController_Base::getScannerInfo() {
  // While the query runs, scannerInfo() returns null.
  mScannerInfo.reset();
  // Suppose query 1 waits for the tool while a USB report runs query 2 to the end. Query 1 then
  // finds 2 ≠ 1 and discards its result.
  const int query = ++mScannerQueries;
  // The tool runs while the event loop keeps going, so a further USB report
  // can start another query before this one returns.
  std::optional<ScannerInfo> found = mScanJob ? mScanJob->findScanner() : std::nullopt;
  // A query that started meanwhile knows better: the newest result stands,
  // also when it found no scanner.
  if (query != mScannerQueries) return;
  mScannerInfo = std::move(found);
  // The controls follow the scanner, also when it has gone: what it could
  // do (its flatbed, how to load its feeder) no longer applies.
  const QString text = !mScannerInfo           ? noScannerLblTxt
                       : mScannerInfo->supported ? mScannerInfo->modelName
                                                 : mScannerInfo->modelName + " (unsupported)";
  // An unchanged label, such as the same scanner found again, skips applySettings().
  if (modelTxt && modelTxt->text() == text) return;
  SetText(modelTxt, text);
  if (mIsSetUp) applySettings();
}

// ---------------------------------------------------------------------------
// From the scan job

QImage Quirel_ScanController_Base::ImageFromPreview(PreviewBitmap bitmap) {
  // The buffer passes to the image once one is made; until then (and when
  // none can be made) it is freed here.
  PreviewBitmapOwner owner(bitmap);
  // On this early return, `owner` frees the buffer.
  if (!bitmap.data || bitmap.width <= 0 || bitmap.height <= 0) return QImage();
  uchar* data = static_cast<uchar*>(bitmap.data);
  if (bitmap.depth == 1) {
    // The image frees the buffer with std::free once its last copy is gone. The owner gives it up
    // only after the image exists.
    QImage image(data, bitmap.width, bitmap.height, bitmap.rowBytes, QImage::Format_Grayscale8, std::free, data);
    if (image.isNull()) return image;
    owner.release();
    // Sample 0 is white.
    image.invertPixels();
    return image;
  }
  // Ignored byte, red, green, blue in memory: rearranged in place into the
  // host's 0xffRRGGBB words.
  for (int y = 0; y < bitmap.height; ++y) {
    // rowBytes is the stride. The size_t product keeps a large offset from overflowing int.
    uchar* p = data + size_t(y) * size_t(bitmap.rowBytes);
    for (int x = 0; x < bitmap.width; ++x, p += 4) {
      // The bytes x, 0x10, 0x20, 0x30 become the word 0xFF102030. memcpy stores it in host byte
      // order, as Format_RGB32 expects.
      const uint32_t word = 0xFF000000u | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
      std::memcpy(p, &word, 4);
    }
  }
  QImage image(data, bitmap.width, bitmap.height, bitmap.rowBytes, QImage::Format_RGB32, std::free, data);
  if (!image.isNull()) owner.release();
  return image;
}

void Quirel_ScanController_Base::receivePreview(PreviewBitmap bitmap) {
  QImage image = ImageFromPreview(bitmap);
  // A bitmap that yields no image adds nothing to the preview grid.
  if (imageVw && !image.isNull()) imageVw->appendScanPreview(image);
}
