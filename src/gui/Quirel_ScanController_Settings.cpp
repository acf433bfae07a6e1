// Quirel_ScanController_Base: reading the controls into the settings, checking them, and showing the settings in the controls.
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
#include "FujiScanParams.h"
#include "OrientationImages.h"
#include "Quirel_UsbMonitor.h"
#include "ScanPreviewControl.h"

using quirel::frontend::PreviewBitmap;
using quirel::frontend::Quirel_Settings;
using quirel::frontend::kFormatTiff;
using quirel::frontend::kFormatTiffDeflate;
using quirel::frontend::kScanTypeGray4;
using quirel::frontend::kScanTypeGray8;
using quirel::frontend::kScanTypeLineArt;
using quirel::frontend::ScannerInfo;

using namespace quirel::gui;

namespace {

// The engine's image type of a scan type tag, as the scan jobs map it.
ZuzuvovOvav::ImageTypeE ImageTypeOfTag(int32_t scanTypeTag) {
  // Both gray depths map to the one gray image type, and any tag that is neither line art nor
  // gray, including an unknown one, is treated as color.
  switch (scanTypeTag) {
    case kScanTypeLineArt: return ZuzuvovOvav::kImageTypeLineArt;
    case kScanTypeGray4:
    case kScanTypeGray8: return ZuzuvovOvav::kImageTypeGray;
    default: return ZuzuvovOvav::kImageTypeColor;
  }
}

// The feeder's lengths of the attached scanner, for the engine's rule.
ZuzuvovOvav::FeederLengths FeederLengthsOf(const ScannerInfo& info) {
  // Aggregate initialization fills the members in declaration order, so these six values must stay
  // in the order FeederLengths declares its members.
  return {info.adfLength, info.adfLongScanModes, info.adfLongResCutoff1, info.adfLongLength1, info.adfLongResCutoff2,
          info.adfLongLength2};
}

}  // namespace

// ---------------------------------------------------------------------------
// Reading and checking

bool Quirel_ScanController_Base::parseSettings() {
  // The controls are copied into mSettings one by one, so on failure mSettings already holds
  // whatever was read before the problem. Each readNumberField call appends to problems. If any
  // field is not a number, one error panel lists them all and checkSettings is not run.
  Quirel_Settings& s = mSettings;
  // Sentences naming the fields whose text is not a number.
  QString problems;
  s.mScanTypeTag = SelectedItemTag(depthMnu);
  s.mResolution = SelectedItemTag(resolutionMnu);
  // The stored auto-length choice is kept whenever the box is disabled, for example when
  // applySettings disables it for the flatbed.
  if (autoPaperLengthCbx && autoPaperLengthCbx->isEnabled()) s.mAutoLength = IsOn(autoPaperLengthCbx);
  readNumberField(paperWidthTxt, &problems);
  // Tag 2 is the flatbed cell and any other tag means the feeder, the same tags applySettings
  // selects.
  s.mFlatbed = SelectedTag(scanSourceBtns) == 2;
  if (duplexCbx && duplexCbx->isEnabled()) {
    s.mDuplex = IsOn(duplexCbx);
    // The three back-side options are read only while duplex is on; otherwise their stored values
    // stay.
    if (s.mDuplex) {
      s.mFlipBacks = IsOn(flipBacksCbx);
      s.mSkipFirst = IsOn(skipFirstCbx);
      s.mSkipLast = IsOn(skipLastCbx);
    }
  }
  // on stays null when none of buttons 2 to 4 is on, which covers button 1; orientationForButton
  // receives that null together with the flip state.
  QObject* on = nullptr;
  for (QAbstractButton* b : {orientation2Btn, orientation3Btn, orientation4Btn})
    if (IsOn(b)) {
      on = b;
      break;
    }
  s.mOrientation = orientationForButton(on, IsOn(flipBtn));
  readNumberField(paperLengthTxt, &problems);
  s.mScanFullPage = IsOn(scanFullPageCbx);
  for (QLineEdit* f : {scanLeftTxt, scanWidthTxt, scanTopTxt, scanHeightTxt}) readNumberField(f, &problems);
  // A disabled box (on the flatbed, or by length while the length is
  // detected) shows no choice of the user's: the stored one stays.
  if (doubleThicknessCbx && doubleThicknessCbx->isEnabled()) s.mDoubleThickness = IsOn(doubleThicknessCbx);
  if (doubleLengthCbx && doubleLengthCbx->isEnabled()) s.mDoubleLength = IsOn(doubleLengthCbx);
  if (densitySld) s.mDensityThreshold = true;
  // The threshold choice and level are read only while cell 0 is enabled, and applySettings
  // enables those buttons only for line art. Tag 0 means the default threshold, tag 1 the dynamic
  // one, and any other tag means neither.
  if (thresholdMtx && CellWithTag(thresholdMtx, 0) && CellWithTag(thresholdMtx, 0)->isEnabled()) {
    const int tag = SelectedTag(thresholdMtx);
    s.mDefaultThreshold = tag == 0;
    s.mDynamicThreshold = tag == 1;
    readNumberField(thresholdTxt, &problems);
  }
  readNumberField(blackPointTxt, &problems);
  readNumberField(whitePointTxt, &problems);
  // Plain TIFF is shown in the deflate cell (see applySettings), so this tag can never give
  // kFormatTiff.
  s.mFileType = SelectedTag(fileFormatBtns);
  if (!problems.isEmpty()) {
    doErrorPanel(problems);
    return false;
  }
  return checkSettings();
}

// Every failed rule adds a sentence to message, and one panel shows them all. The result is true
// only when nothing was added.
bool Quirel_ScanController_Base::checkSettings() {
  const ScannerInfo* info = scannerInfo();
  const Quirel_Settings& s = mSettings;
  QString message;
  // The points any scan takes, whatever the scanner (FujiScanParams.h).
  if (s.mScanTypeTag != kScanTypeLineArt) {
    const std::pair<const char*, int32_t> points[] = {{"black", s.mBlackPoint}, {"white", s.mWhitePoint}};
    for (const auto& [name, value] : points)
      if (value < 0 || value > ZuzuvovOvav::kMaxPointValue)
        message += QString("The %1 point is %2; it must be from 0 to %3. ").arg(name).arg(value).arg(ZuzuvovOvav::kMaxPointValue);
  }
  // With no scanner attached, only the point rule applies.
  if (!info) {
    if (message.isEmpty()) return true;
    doErrorPanel(message);
    return false;
  }
  // k turns millimetres into inches, so all the comparisons below are made in inches, the unit of
  // the scanner limits.
  const double k = s.mUsingMetric ? 1 / kMmPerInch : 1;
  // Sideways orientations swap the page's axes: 1 and 3 on the flatbed, 4 and above in the feeder.
  // For example, a feeder page of 8.5 by 11 inches in orientation 5 gives W = 11 across the feeder
  // and L = 8.5 along it. The scan area's right and bottom edges swap in the same way.
  const bool swapped = s.mFlatbed ? (s.mOrientation == 1 || s.mOrientation == 3) : (s.mOrientation >= 4);
  const double paperW = s.mPaperWidth * k, paperL = s.mPaperLength * k;
  const double areaX = (s.mScanLeft + s.mScanWidth) * k, areaY = (s.mScanTop + s.mScanHeight) * k;
  const double W = swapped ? paperL : paperW;
  const double L = swapped ? paperW : paperL;
  const double X = swapped ? areaY : areaX;
  const double Y = swapped ? areaX : areaY;
  // Values may exceed a limit by up to kTolerance before the limit counts as broken.
  auto exceeds = [](double value, double limit) { return value > limit + kTolerance; };
  // Limits in the user's unit, in the format of each sentence.
  auto limit = [&](double inches) {
    // Millimetres are shown with no decimals and inches with two; for example, 8.5 inches gives
    // "8.50 inches."
    return s.mUsingMetric ? QString::asprintf("%0.0f mm.", inches * kMmPerInch) : QString::asprintf("%0.2f inches.", inches);
  };
  // The paper field that holds the size lying across (or along) the
  // scanner is named when its label is not the one the sentence suggests:
  // sideways, the length the user set may go across the feeder.
  const QString where = s.mFlatbed ? "flatbed" : "feeder";
  // When swapped equals across, the length field supplies the size being checked. A note is added
  // only when that field's label does not already end with the expected label text. A missing
  // field or label also gives no note. The name is fieldName's result with its first six
  // characters dropped.
  auto named = [&](bool across) {
    const QLineEdit* field = (swapped == across) ? paperLengthTxt : paperWidthTxt;
    const QLabel* label = field == paperWidthTxt ? paperWidthLbl : paperLengthLbl;
    const QString expected = across ? paperWidthOrigLblTxt : paperLengthOrigLblTxt;
    if (!field || !label || label->text().endsWith(expected)) return QString();
    const double value = (swapped == across) ? s.mPaperLength : s.mPaperWidth;
    return QString("The paper %1 you set (%2 %3) %4 the %5 in this orientation. ")
        .arg(fieldName(field).mid(6), FormatNumber(value), s.mUsingMetric ? "mm" : "inches",
             across ? "lies across" : "runs along", where);
  };

  if (s.mFlatbed) {
    // fbLeft changes whether the flatbed's across limit is called height or width.
    if (exceeds(W, info->fbWidth))
      message += QString("The flatbed %1 of this scanner is %2 ").arg(info->fbLeft ? "height" : "width", limit(info->fbWidth)) + named(true);
    if (exceeds(L, info->fbHeight))
      message += QString("The flatbed %1 of this scanner is %2 ").arg(info->fbLeft ? "width" : "height", limit(info->fbHeight)) + named(false);
  } else {
    if (exceeds(W, info->adfWidth))
      message += QString("The maximum document feeder width for this scanner is %1 ").arg(limit(info->adfWidth)) + named(true);
    // The longest page the model's feeder takes for this image type, by
    // the engine's rule, so that the window refuses what the tool refuses.
    const ZuzuvovOvav::FeederLengths lengths = FeederLengthsOf(*info);
    // greatest is the feeder's longest page for this image type at any resolution; here is the
    // limit at the chosen resolution. Clamping the resolution at 0 keeps a negative tag from
    // wrapping to a huge unsigned value.
    const ZuzuvovOvav::ImageTypeE type = ImageTypeOfTag(mSettings.mScanTypeTag);
    const double greatest = ZuzuvovOvav::LongestFeederLength(lengths, type);
    const ZuzuvovOvav::FeederLengthLimit here =
        ZuzuvovOvav::FeederLengthFor(lengths, type, uint32_t(std::max(s.mResolution, 0)));
    const size_t before = size_t(message.size());
    // A page longer than even the greatest limit, or over a limit with no resolution cutoff
    // (mAboveDpi <= 0), gets the plain sentence. A page over only the resolution-dependent limit
    // gets the sentence naming that dpi.
    if (exceeds(L, greatest) || (exceeds(L, here.mInches) && here.mAboveDpi <= 0)) {
      message += QString("The maximum document feeder length for this scanner is %1 ").arg(limit(std::min(greatest, here.mInches)));
    } else if (exceeds(L, here.mInches)) {
      message += QString("The maximum document feeder length for this scanner, when scanning at resolutions higher "
                         "than %1dpi, is %2 ")
                     .arg(here.mAboveDpi)
                     .arg(limit(here.mInches));
    }
    // Comparing the size with before adds the label note only when one of the length sentences was
    // actually added.
    if (size_t(message.size()) != before) message += named(false);
  }
  // The scan area is checked only when it is not the full page. X and Y are its far edges and must
  // fit within the page's W and L.
  if (!s.mScanFullPage) {
    if (exceeds(X, W)) message += "You have specified a scan area that goes beyond the width of the page. ";
    if (exceeds(Y, L)) message += "You have specified a scan area that goes beyond the height of the page. ";
  }
  if (message.isEmpty()) return true;
  doErrorPanel(message);
  return false;
}

// ---------------------------------------------------------------------------
// Writing the controls


double Quirel_ScanController_Base::maxFeederLength() const {
  // The result is in inches: 14 without a scanner, otherwise the engine's feeder limit for the
  // current image type and resolution.
  const ScannerInfo* info = scannerInfo();
  if (!info) return 14;
  return ZuzuvovOvav::FeederLengthFor(FeederLengthsOf(*info), ImageTypeOfTag(mSettings.mScanTypeTag), uint32_t(std::max(mSettings.mResolution, 0)))
      .mInches;
}

void Quirel_ScanController_Base::applyOrientationImages() {
  const Quirel_Settings& s = mSettings;
  const char* const* names;
  static const char* const fbLeft[] = {"fb-left-r0", "fb-left-r180", "fb-left-r90", "fb-left-r270"};
  static const char* const fbTop[] = {"fb-top-r0", "fb-top-r180", "fb-top-r90", "fb-top-r270"};
  static const char* const adf[] = {"adf-long-r0", "adf-long-r90", "adf-wide-r90", "adf-wide-r0"};
  static const char* const adfFlipped[] = {"adf-long-r180", "adf-long-r270", "adf-wide-r270", "adf-wide-r180"};
  // The feeder's flipped image set is used for orientations 2, 3, 6 and 7, the same set
  // applySettings treats as flipped. Each array lists its images in the order of buttons 1 to 4.
  if (s.mFlatbed)
    names = (mScannerInfo && mScannerInfo->fbLeft) ? fbLeft : fbTop;
  else
    names = (s.mOrientation == 2 || s.mOrientation == 3 || s.mOrientation == 6 || s.mOrientation == 7) ? adfFlipped : adf;
  QAbstractButton* buttons[] = {orientation1Btn, orientation2Btn, orientation3Btn, orientation4Btn};
  for (int i = 0; i < 4; ++i) {
    if (!buttons[i]) continue;
    buttons[i]->setIcon(OrientationImage(names[i]));
    buttons[i]->setProperty("imageName", QString(names[i]));
  }
}

// Order matters. Two settings are corrected first, then values are shown, then labels, then
// enabling, and markNumberFields runs last, once every field has its text and enabled state.
void Quirel_ScanController_Base::applySettings() {
  Quirel_Settings& s = mSettings;
  const ScannerInfo* info = scannerInfo();
  // A scanner without a flatbed scans from the feeder.
  if (info && !info->hasFlatbed) s.mFlatbed = false;
  const bool lineArt = s.mScanTypeTag == kScanTypeLineArt;

  // Image type and resolution.
  SelectItemWithTag(depthMnu, s.mScanTypeTag);
  SelectItemWithTag(resolutionMnu, s.mResolution);
  // mWas1200 is updated only for line art, the only type whose 1200 dpi item is enabled on the
  // next line.
  if (lineArt) s.mWas1200 = s.mResolution == 1200;
  SetItemWithTagEnabled(resolutionMnu, 1200, lineArt);

  // Paper size.
  const bool autoLength = s.autoLength();
  SetOn(autoPaperLengthCbx, autoLength);
  ShowNumber(paperWidthTxt, s.mPaperWidth);
  SetEnabled(paperLengthTxt, !autoLength);
  if (autoLength) {
    // The length field shows the feeder limit in the user's unit, rounded to 0.1 mm or 0.01 inch;
    // for example, 14 inches shows as 14.
    const double inches = maxFeederLength();
    const double shown =
        s.mUsingMetric ? std::round(inches * kMmPerInch * 10) / 10 : std::round(inches * 100) / 100;
    ShowNumber(paperLengthTxt, shown);
  } else {
    ShowNumber(paperLengthTxt, s.mPaperLength);
  }

  // Scan source.
  SelectCellWithTag(scanSourceBtns, s.mFlatbed ? 2 : 1);

  // Orientation.
  applyOrientationImages();
  QAbstractButton* buttons[] = {orientation1Btn, orientation2Btn, orientation3Btn, orientation4Btn};
  // Every button is cleared first so that exactly one ends up on.
  for (QAbstractButton* b : buttons) SetOn(b, false);
  int on = 1;
  // Orientations map to buttons by scan source. For example, orientation 3 is button 4 on the
  // flatbed but button 2 in the feeder, with flip on. A value outside 0 to 7 leaves button 1.
  switch (s.mOrientation) {
    case 0:
      on = 1;
      break;
    case 1:
      on = s.mFlatbed ? 3 : 2;
      break;
    case 2:
      on = s.mFlatbed ? 2 : 1;
      break;
    case 3:
      on = s.mFlatbed ? 4 : 2;
      break;
    case 4:
    case 6:
      on = 4;
      break;
    case 5:
    case 7:
      on = 3;
      break;
  }
  SetOn(buttons[on - 1], true);
  const bool flipped = s.mOrientation == 2 || s.mOrientation == 3 || s.mOrientation == 6 || s.mOrientation == 7;
  // Flip is shown only for the feeder and is forced off on the flatbed.
  SetOn(flipBtn, !s.mFlatbed && flipped);
  SetEnabled(flipBtn, !s.mFlatbed);

  // Duplex and full page.
  SetOn(duplexCbx, s.duplex());
  SetOn(flipBacksCbx, s.flipBacks());
  SetOn(skipFirstCbx, s.skipFirst());
  SetOn(skipLastCbx, s.skipLast());
  SetOn(scanFullPageCbx, s.mScanFullPage);

  // Scan area.
  if (s.mScanFullPage) {
    for (QLineEdit* f : {scanLeftTxt, scanWidthTxt, scanTopTxt, scanHeightTxt})
      if (f) f->clear();
  } else {
    ShowNumber(scanLeftTxt, s.mScanLeft);
    ShowNumber(scanWidthTxt, s.mScanWidth);
    // Under auto length the top and height fields show fixed text; they are disabled below.
    if (autoLength) {
      if (scanTopTxt) scanTopTxt->setText(FormatFixed(0, 1));
      if (scanHeightTxt) scanHeightTxt->setText("auto");
    } else {
      ShowNumber(scanTopTxt, s.mScanTop);
      ShowNumber(scanHeightTxt, s.mScanHeight);
    }
  }

  // Double feed.
  SetOn(doubleThicknessCbx, !s.mFlatbed && s.mDoubleThickness);
  // Double length is shown off under auto length, matching its disabled state below.
  SetOn(doubleLengthCbx, !s.mFlatbed && s.mDoubleLength && !autoLength);

  // Thresholds.
  SelectCellWithTag(thresholdMtx, s.dynamicThreshold() ? 1 : s.defaultThreshold() ? 0 : -1);
  // A level of -1 shows an empty field.
  auto showLevel = [](QLineEdit* f, int v) {
    if (f) f->setText(v == -1 ? QString() : QString::number(v));
  };
  showLevel(thresholdTxt, s.threshold());
  showLevel(blackPointTxt, s.blackPoint());
  showLevel(whitePointTxt, s.whitePoint());

  // Density.
  if (densitySld) {
    // The factor maps on a base-3 logarithmic scale to 0 to 1: factor 1/3 gives 0, 1 gives 0.5 and
    // 3 gives 1, rounded to thousandths. With a slider maximum of 100, factor 1 sets 50.
    const double v = std::round(((std::log(s.mDensityFactor) / std::log(3.0)) + 1) * 0.5 * 1000) / 1000;
    densitySld->setValue(int(std::lround(v * densitySld->maximum())));
  }

  // File format.
  SelectCellWithTag(fileFormatBtns, s.mFileType == kFormatTiff ? kFormatTiffDeflate : s.mFileType);

  // Labels, swapped when the page's dimensions are.
  const bool f = s.dimsFlipped();
  // Under auto length the length label gains a "Max " prefix, since the field shows a limit.
  const QString lengthLabel = autoLength ? QString("Max %1").arg(paperLengthOrigLblTxt) : paperLengthOrigLblTxt;
  // When dimsFlipped, the width/length and left/top and width/height label pairs change places.
  SetText(paperWidthLbl, f ? lengthLabel : paperWidthOrigLblTxt);
  SetText(paperLengthLbl, f ? paperWidthOrigLblTxt : lengthLabel);
  SetText(scanLeftLbl, f ? scanTopOrigLblTxt : scanLeftOrigLblTxt);
  SetText(scanTopLbl, f ? scanLeftOrigLblTxt : scanTopOrigLblTxt);
  SetText(scanWidthLbl, f ? scanHeightOrigLblTxt : scanWidthOrigLblTxt);
  SetText(scanHeightLbl, f ? scanWidthOrigLblTxt : scanHeightOrigLblTxt);

  // Enabling.
  SetEnabled(autoPaperLengthCbx,
             (!info || info->hasAutoLen) && !s.mFlatbed && (s.mOrientation == 0 || s.mOrientation == 2));
  SetEnabled(CellWithTag(scanSourceBtns, 2), !info || info->hasFlatbed);
  SetEnabled(duplexCbx, !s.mFlatbed);
  const bool duplex = s.duplex();
  // The back-side options are enabled only while duplex is on, matching parseSettings, which reads
  // them only then.
  for (QWidget* w : std::initializer_list<QWidget*>{flipBacksCbx, skipFirstCbx, skipLastCbx}) SetEnabled(w, duplex);
  SetEnabled(scanLeftTxt, !s.mScanFullPage);
  SetEnabled(scanWidthTxt, !s.mScanFullPage);
  SetEnabled(scanTopTxt, !s.mScanFullPage && !autoLength);
  SetEnabled(scanHeightTxt, !s.mScanFullPage && !autoLength);
  SetEnabled(doubleThicknessCbx, !s.mFlatbed);
  SetEnabled(doubleLengthCbx, !s.mFlatbed && !autoLength);

  // Contrast controls for the image type; the file formats.
  if (contrastTab) {
    // Page 0 holds the line-art contrast controls and page 1 those for the other types.
    contrastTab->setCurrentIndex(lineArt ? 0 : 1);
    // The hidden page takes no room, so the box fits the page shown.
    for (int i = 0; i < contrastTab->count(); ++i)
      contrastTab->widget(i)->setSizePolicy(i == contrastTab->currentIndex() ? QSizePolicy::Preferred : QSizePolicy::Ignored,
                                           i == contrastTab->currentIndex() ? QSizePolicy::Preferred : QSizePolicy::Ignored);
  }
  // These buttons are enabled only for line art; parseSettings checks cell 0's enabled state to
  // decide whether to read thresholds.
  if (thresholdMtx)
    for (QAbstractButton* b : thresholdMtx->buttons()) b->setEnabled(lineArt);
  SetEnabled(densitySld, lineArt);
  // The level field is editable only for a custom threshold, that is, line art with neither
  // default nor dynamic.
  SetEnabled(thresholdTxt, lineArt && !s.defaultThreshold() && !s.dynamicThreshold());
  SetEnabled(blackPointTxt, !lineArt);
  SetEnabled(whitePointTxt, !lineArt);
  // Format cell 3 is disabled for line art, but only when cell 1 exists.
  SetEnabled(CellWithTag(fileFormatBtns, 3), !(lineArt && CellWithTag(fileFormatBtns, 1)));

  // How to load the feeder.
  if (feedSideTxt)
    feedSideTxt->setText(!info ? QString() : info->feedsFaceUp ? "(place paper face up)" : "(place paper face down)");

  markNumberFields();
}

