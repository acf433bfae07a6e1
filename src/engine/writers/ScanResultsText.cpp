// A scan's results in words, for the programs that report them (the tool,
// the workflow action): how the files number the pages and what the end of
// the scan left incomplete.
#include <cctype>

#include "ScanResults.h"

#include "FujiScanParams.h"

namespace ZuzuvovOvav {

// Zero for an index past mPagesBefore, so a file without an entry numbers its pages from 1.
int PagesBefore(const ScanResults& r, size_t i) { return i < r.mPagesBefore.size() ? r.mPagesBefore[i] : 0; }

// Walks the files in order with `first` as the job's number of each file's first page; e.g. counts
// {3, 2} and pages before {0, 5}: page 4 falls in the second file, 5 + 4 - 4 + 1 = 6, giving "page
// 4 (page 6 of <second path>)". A page past every file keeps its job number.
std::string PageName(const ScanResults& r, int page) {
  int first = 1;
  for (size_t i = 0; i < r.mFilePaths.size() && i < r.mPageCounts.size(); ++i) {
    if (page < first + r.mPageCounts[i]) {
      const int inFile = PagesBefore(r, i) + page - first + 1;
      if (r.mFilePaths.size() == 1) return "page " + std::to_string(inFile);
      return "page " + std::to_string(page) + " (page " + std::to_string(inFile) + " of " + r.mFilePaths[i] + ")";
    }
    first += r.mPageCounts[i];
  }
  return "page " + std::to_string(page);
}

std::string CutShort(const ScanResults& r, const std::string& last) {
  const auto& cut = r.mCutShortPages;
  // A lone cut page that is also the job's last is named after `last`, e.g. "The last page, page
  // 7, is"; otherwise the pages are joined by commas and a final "and".
  if (cut.size() == 1 && cut[0].mPage == r.mTotalPages) return last + ", " + PageName(r, cut[0].mPage) + ", is";
  std::string s;
  for (size_t i = 0; i < cut.size(); ++i)
    s += (i == 0 ? "" : i + 1 == cut.size() ? " and " : ", ") + PageName(r, cut[i].mPage);
  return s + (cut.size() == 1 ? " is" : " are");
}

std::string ScanOutcomeExplanation(const ScanResults& r) {
  std::string what;
  if (!r.mCutShortPages.empty()) {
    what = CutShort(r, "The last page") +
           (r.mCutShortPages.size() == 1
                ? " incomplete: the scanner stopped in the middle of its sheet and the rest of the page is white; "
                  "the pages before it are complete."
                : " incomplete: the scanner stopped in the middle of their sheet and the rest of each page is white; "
                  "the pages before them are complete.");
    // The list form begins with a lower-case "page", so the sentence's first letter is raised.
    what[0] = char(std::toupper(static_cast<unsigned char>(what[0])));
  } else if (r.mEnd == kScanEndScannerGone) {
    what = r.mTotalPages > 0 ? "The pages scanned before are in the file." : "No page was written.";
  }
  // Prefixed whether or not pages were cut short; with neither case the result stays empty.
  if (r.mEnd == kScanEndScannerGone) what = "The scanner stopped answering: was it unplugged or switched off? " + what;
  return what;
}

SideOfPage SideOf(const ScanParams& p, int page) {
  if (!p.mDuplex) return {page, false};
  // With duplex a page number counts sides, and skipping the first page shifts it by one: without
  // the skip page 2 is side 2, sheet (2 + 1) / 2 = 1, an even side; with it page 1 is already that
  // side.
  const int side = page + (p.mSkipFirstPage ? 1 : 0);
  return {(side + 1) / 2, side % 2 == 0};
}

std::string ScanTheRest(const ScanResults& r, const ScanParams& p, int sheet, const std::string& addHow) {
  // Into the file there: one the job wrote, or one it was to append to.
  const std::string how = !addHow.empty() && (!r.mFilePaths.empty() || p.mAppend) ? addHow : "again";
  if (p.mUseFlatbed) return "put the sheet back on the glass and scan it " + how;
  const std::string name = "sheet " + std::to_string(sheet);
  return "put " + name + " and the sheets after it back into the feeder and scan them " + how;
}

std::string CutShortAdvice(const ScanResults& r, const ScanParams& p, const std::string& addHow) {
  // Empty when no page was cut short; the sheet named is that of the first cut page.
  if (r.mCutShortPages.empty()) return "";
  const int sheet = SideOf(p, r.mCutShortPages.front().mPage).sheet;
  // Said when the scanner stopped answering; the rest starts a sentence.
  std::string rest = ScanTheRest(r, p, sheet, addHow);
  if (r.mEnd == kScanEndScannerGone)
    rest = "When the scanner is back, " + rest;
  else
    rest[0] = 'P';
  if (p.mUseFlatbed)
    return "The sheet was cut short. " + rest + "; the incomplete page stays in the file, so the sheet will be in it twice.";
  const std::string name = "sheet " + std::to_string(sheet);
  // "S" plus the name without its first letter turns "sheet N" into "Sheet N".
  return "S" + name.substr(1) + " was cut short and the sheets after it were never fed. " + rest + "; what the file holds of " +
         name + " stays in it, incomplete, so " + name + " will be in it twice.";
}

}  // namespace ZuzuvovOvav
