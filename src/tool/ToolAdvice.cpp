// Advice after a scan that ended badly: which side or sheet is missing, where
// the pages are, and how to scan the rest.
#include "ToolAdvice.h"

namespace quirel::tool {

using namespace ZuzuvovOvav;

namespace {

bool Has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// Where the job's page `page` (from 1, counting the pages it would have
// written) came from: the job's sides are written in order, the first one
// left out with --skip-first.
struct SideOfPage {
  int sheet;
  bool back;
};
SideOfPage SideOf(const ScanParams& p, int page) {
  if (!p.mDuplex) return {page, false};
  const int side = page + (p.mSkipFirstPage ? 1 : 0);
  return {(side + 1) / 2, side % 2 == 0};
}

std::string SideName(const ScanParams& p, SideOfPage s) {
  if (p.mUseFlatbed) return "the sheet";
  const std::string sheet = "sheet " + std::to_string(s.sheet);
  return p.mDuplex ? (s.back ? "the back of " : "the front of ") + sheet : sheet;
}

// "scan.pdf holds 3 pages", for the file the job wrote last.
std::string LastFileHolds(const ScanResults& r) {
  if (r.mFilePaths.empty() || r.mPageCounts.empty()) return "No page was written";
  const size_t i = r.mFilePaths.size() - 1;
  const int pages = (i < r.mPagesBefore.size() ? r.mPagesBefore[i] : 0) + r.mPageCounts[i];
  return (r.mFilePaths.size() > 1 ? "The last file, " + r.mFilePaths[i] + "," : r.mFilePaths[i]) + " holds " +
         std::to_string(pages) + (pages == 1 ? " page" : " pages");
}

// How to scan sheet `sheet` and those after it: into the file there
// (--append), or again.
std::string ScanTheRest(const ScanResults& r, const ScanParams& p, int sheet, bool append) {
  const std::string how = append && !r.mFilePaths.empty() ? "with --append" : "again";
  if (p.mUseFlatbed) return "put the sheet back on the glass and scan it " + how;
  const std::string name = "sheet " + std::to_string(sheet);
  return "put " + name + " and the sheets after it back into the feeder and scan them " + how;
}

// A page write that failed for want of room: the side not written, the
// pages in the file, and how to go on.
std::string WriteFailureAdvice(const ScanResults& r, const ScanParams& p) {
  if (r.mStatus != kScanDiskFull && r.mStatus != kScanSizeLimit) return "";
  const bool ulimit = r.mErrorMsg.find(kFileSizeLimitText) != std::string::npos;
  const bool formatLimit = r.mStatus == kScanSizeLimit && !ulimit;
  const SideOfPage first = SideOf(p, r.mTotalPages + 1);
  std::string s = "Not written: " + SideName(p, first) + " and everything scanned after it. " + LastFileHolds(r);
  if (first.back && r.mTotalPages > 0) s += ", the last the front of sheet " + std::to_string(first.sheet);
  s += ". ";
  s += formatLimit ? "A file cannot grow past the format's size limit: "
       : ulimit    ? "Raise the file size limit (ulimit -f), then "
                   : "Make room on the disk, then ";
  s += ScanTheRest(r, p, first.sheet, !formatLimit);
  if (formatLimit) s += p.mUseFlatbed ? " into a new file" : " into a new file (or split the job with --pages-per-file)";
  if (first.back)
    s += r.mTotalPages > 0 ? ", with --duplex --skip-first (its front is in the file already)" : ", with --duplex --skip-first as before";
  return s + ".";
}

// A scanner that stopped answering in the middle of a sheet: the sheet,
// the sheets never fed, and the incomplete pages that stay in the file.
std::string CutShortAdvice(const ScanResults& r, const ScanParams& p) {
  if (r.mCutShortPages.empty()) return "";
  const int sheet = SideOf(p, r.mCutShortPages.front().mPage).sheet;
  // Said when the scanner stopped answering; the rest starts a sentence.
  std::string rest = ScanTheRest(r, p, sheet, true);
  if (r.mEnd == kScanEndScannerGone)
    rest = "When the scanner is back, " + rest;
  else
    rest[0] = 'P';
  if (p.mUseFlatbed)
    return "The sheet was cut short. " + rest + "; the incomplete page stays in the file, so the sheet will be in it twice.";
  const std::string name = "sheet " + std::to_string(sheet);
  return "S" + name.substr(1) + " was cut short and the sheets after it were never fed. " + rest + "; what the file holds of " +
         name + " stays in it, incomplete, so " + name + " will be in it twice.";
}

// A scanner that was not ready for the job: an empty feeder, a lamp that
// did not warm up.
std::string NotReadyAdvice(const ScanResults& r) {
  if (Has(r.mErrorMsg, "No paper on hopper"))
    return "The document feeder is empty: put the sheets into it and scan again.";
  if (Has(r.mErrorMsg, "Lamp still warming up"))
    return "The scanner's lamp did not get ready within about 20 seconds: wait a minute and scan again; if it keeps "
           "happening, switch the scanner off and on again.";
  return "";
}

}  // namespace

std::string EndAdvice(const ScanResults& r, const ScanParams& params) {
  for (std::string advice : {WriteFailureAdvice(r, params), CutShortAdvice(r, params), NotReadyAdvice(r)})
    if (!advice.empty()) return advice;
  return "";
}

}  // namespace quirel::tool
