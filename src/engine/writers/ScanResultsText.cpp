// A scan's results in words, for the programs that report them (the tool,
// the workflow action): how the files number the pages and what the end of
// the scan left incomplete.
#include <cctype>

#include "ScanResults.h"

namespace ZuzuvovOvav {

int PagesBefore(const ScanResults& r, size_t i) { return i < r.mPagesBefore.size() ? r.mPagesBefore[i] : 0; }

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
           " incomplete: the scanner stopped in the middle of its sheet and the rest of the page is white. "
           "Scan that sheet again; the pages before it are complete.";
    what[0] = char(std::toupper(static_cast<unsigned char>(what[0])));
  } else if (r.mEnd == kScanEndScannerGone) {
    what = r.mTotalPages > 0 ? "The pages scanned before are in the file." : "No page was written.";
  }
  if (r.mEnd == kScanEndScannerGone) what = "The scanner stopped answering: was it unplugged or switched off? " + what;
  return what;
}

}  // namespace ZuzuvovOvav
