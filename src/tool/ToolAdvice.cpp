// Advice after a scan that ended badly: which side or sheet is missing, where
// the pages are, and how to scan the rest.
#include "ToolAdvice.h"

#include "ImageWriter.h"

namespace quirel::tool {

using namespace ZuzuvovOvav;

namespace {

bool Has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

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

// A page write that failed for want of room: the side not written, the
// pages in the file, and how to go on.
std::string WriteFailureAdvice(const ScanResults& r, const ScanParams& p) {
  if (r.mStatus != kScanDiskFull && r.mStatus != kScanSizeLimit) return "";
  const bool ulimit = r.mErrorMsg.find(kFileSizeLimitText) != std::string::npos;
  const bool formatLimit = r.mStatus == kScanSizeLimit && !ulimit;
  const SideOfPage first = SideOf(p, r.mTotalPages + 1);
  // An append that added no page leaves the file as it was: the rest still goes into it.
  const bool addedNothing = p.mAppend && r.mFilePaths.empty();
  std::string s = "Not written: " + SideName(p, first) + " and everything scanned after it. " +
                  (addedNothing ? "No page was added to " + ImageWriter::WithExtension(p, p.mBaseFilePath) + "; it is as it was"
                                : LastFileHolds(r));
  if (first.back && r.mTotalPages > 0) s += ", the last the front of sheet " + std::to_string(first.sheet);
  s += ". ";
  s += formatLimit ? "A file cannot grow past the format's size limit: "
       : ulimit    ? "Raise the file size limit (ulimit -f), then "
                   : "Make room on the disk, then ";
  s += ScanTheRest(r, p, first.sheet, formatLimit ? "" : "with --append");
  if (formatLimit) s += p.mUseFlatbed ? " into a new file" : " into a new file (or split the job with --pages-per-file)";
  if (first.back)
    s += r.mTotalPages > 0 ? ", with --duplex --skip-first (its front is in the file already)" : ", with --duplex --skip-first as before";
  return s + ".";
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
  for (std::string advice : {WriteFailureAdvice(r, params), CutShortAdvice(r, params, "with --append"), NotReadyAdvice(r)})
    if (!advice.empty()) return advice;
  return "";
}

}  // namespace quirel::tool
