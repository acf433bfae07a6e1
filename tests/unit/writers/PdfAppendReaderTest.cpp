// Tests of reading existing PDF files for appending, good and malformed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include "PdfAppendReader.h"
#include "WriterTestSupport.h"

using namespace ZuzuvovOvav;
using namespace writertest;

namespace {

// Returns the reader whether Read succeeded or not, so callers can inspect mErrorMsg or the values
// read. The byte count is passed as the file length.
std::unique_ptr<PdfAppendReader> ReadPdf(const std::string& bytes, bool* ok) {
  auto reader = std::make_unique<PdfAppendReader>();
  // Kept for lookups after the reading, until the next one.
  static std::istringstream in;
  in.str(bytes);
  *ok = reader->Read(in, int64_t(bytes.size()));
  return reader;
}

// An empty result means the bytes were accepted. Otherwise it is the reader's refusal text.
std::string ErrorOf(const std::string& bytes) {
  bool ok;
  auto r = ReadPdf(bytes, &ok);
  return ok ? "" : r->mErrorMsg;
}

}  // namespace

// Reading is flat. A name followed by a name becomes two keys with empty values, arrays keep their
// nested brackets, and references stay as "n g R". Text before "<<" is skipped, and reading ends
// at the first ">>".
TEST(PdfAppendReader, FlatDictionaryReadingTurnsNameValuesIntoKeys) {
  PdfDict d;
  std::string err;
  ASSERT_TRUE(PdfAppendReader::ParseDictionary("<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>", &d, &err));
  EXPECT_EQ(d, (PdfDict{{"/Type", ""}, {"/Pages", ""}, {"/Kids", "[3 0 R 4 0 R]"}, {"/Count", "2"}}));
  ASSERT_TRUE(PdfAppendReader::ParseDictionary("<< /Pages 2 0 R /Type /Catalog >>", &d, &err));
  EXPECT_EQ(d, (PdfDict{{"/Pages", "2 0 R"}, {"/Type", ""}, {"/Catalog", ""}}));
  ASSERT_TRUE(PdfAppendReader::ParseDictionary("x<</A[1[2]3]/B 1/A 2>>", &d, &err));
  EXPECT_EQ(d, (PdfDict{{"/A", "[1[2]3]"}, {"/B", "1"}})) << "first occurrence wins";
  ASSERT_TRUE(PdfAppendReader::ParseDictionary("<< >> /Later 1 >>", &d, &err));
  EXPECT_TRUE(d.empty()) << "keys after an empty dictionary belong to something else";

  // A single '<' is a defective object. A missing closing ">>" fails while the entries are being
  // read.
  EXPECT_FALSE(PdfAppendReader::ParseDictionary("< /A 1 >>", &d, &err));
  EXPECT_EQ(err, "Defective dictionary object.");
  EXPECT_FALSE(PdfAppendReader::ParseDictionary("<< /A 1 /B 2", &d, &err));
  EXPECT_EQ(err, "Error parsing last trailer entries.");
}

TEST(PdfAppendReader, HeaderAndEndOfFileChecks) {
  // replace(0, 8) overwrites the whole "%PDF-1.x" tag. replace(5, 3) below swaps only the version
  // after "%PDF-". Versions 1.3, 1.7 and 2.0 are accepted.
  EXPECT_EQ(ErrorOf(SimplePdf().replace(0, 8, "%PDX-1.4")),
            "Target file does not start with a proper PDF version tag.");
  EXPECT_EQ(ErrorOf(SimplePdf().replace(0, 8, "%PDF-1.2")),
            "Target file format is too old (PDF 1.3 or newer is required).");
  for (const char* v : {"1.3", "1.7", "2.0"}) {
    std::string pdf = SimplePdf();
    pdf.replace(5, 3, v);
    EXPECT_EQ(ErrorOf(pdf), "") << v;
  }
  // The newest update is read when it ends, or lacks only its "%%EOF";
  // any other is refused. One of our writer's that a killed run left
  // unfinished behind the end before it is left out.
  const std::string simple = SimplePdf("<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                       "<< /Size 4 /Root 1 0 R >>", "1.4", "");
  // The same file updated once more, the update pointing back to `prev`.
  const auto updated = [&](const std::string& prev) {
    // Appends a section holding only free entry 0. Its trailer points /Prev back to `prev`, and
    // its startxref is simple.size() + 1, the offset of "xref" after the leading newline.
    return simple + "\nxref\n0 1\n0000000000 65535 f \ntrailer\n<< /Size 4 /Root 1 0 R /Prev " + prev +
           " >>\nstartxref\n" + std::to_string(simple.size() + 1) + "\n%%EOF\n";
  };
  // The number between "startxref\n" (10 bytes) and "\n%%EOF" in simple, which is simple's own
  // xref offset.
  const std::string prev = simple.substr(simple.rfind("startxref\n") + 10, simple.rfind("\n%%EOF") - simple.rfind("startxref\n") - 10);
  const std::string cut = " Its last update is cut short: after its last %%EOF there is no complete cross-reference "
                          "section and trailer, and PDF readers may show pages from it that an append would lose.";
  const std::string damaged = " Its cross-reference sections are damaged, and PDF readers, which repair them as "
                              "they read, may show pages that an append would lose.";
  const std::string repair = " Repair it with 'qpdf in.pdf out.pdf' and append to the repaired file.";
  // The start of an update marked by the writer's "%Quirel page update" comment, cut off inside an
  // object.
  const std::string own = "\n%Quirel page update\r\n4 0 obj\n<< /Type /Pa";
  std::string off = updated(prev);  // its startxref a few bytes off
  // The startxref value is replaced by simple.size() + 4, three bytes past the real "xref".
  // Exactly as many characters as the old number's digits are overwritten.
  off.replace(off.rfind("startxref\n") + 10, std::to_string(simple.size() + 1).size(), std::to_string(simple.size() + 4));
  struct End {
    std::string name, bytes, error;
    size_t complete;
    bool leftOut = false;
  };
  // `complete` is the expected mCompleteLen, the length taken as the usable file. CR LF counts
  // both bytes, a blank or a second line end is not counted, and leftOut means a notice must
  // report a dropped tail. In the killed-run case, 18 is "\nstartxref\n" (11) plus "\n%%EOF\n"
  // (7), so the whole file is kept.
  const End ends[] = {
      {"CR LF", simple + "\r\n", "", simple.size() + 2},
      {"LF", simple + "\n", "", simple.size() + 1},
      {"CR", simple + "\r", "", simple.size() + 1},
      {"nothing", simple, "", simple.size()},
      {"a blank", simple + " \n", "", simple.size()},
      {"two line ends", simple + "\n\n", "", simple.size() + 1},
      {"an update cut short", simple + "\n4 0 obj\n<< /Type /Pa", "Target file does not end with a proper PDF EOF." + cut + repair, 0},
      {"our update cut short", simple + own, "Target file does not end with a proper PDF EOF." + cut + repair, 0},
      {"our update a killed run left", simple + own + "\nstartxref\n" + prev + "\n%%EOF\n", "",
       simple.size() + own.size() + 18 + prev.size(), true},
      {"our update a killed run left before its page", simple + std::string(300, '\0') + "startxref\n" + prev + "\n%%EOF\n",
       "", simple.size() + 300 + 17 + prev.size(), true},
      {"an end that leads nowhere", simple + "\n4 0 obj\nstartxref\n12\n%%EOF\n",
       "Head of xref table not found in target file where indicated." + damaged + repair, 0},
      {"no end at all", simple.substr(0, simple.size() - 5) + "%%EOX\n", "Target file does not end with a proper PDF EOF." + cut + repair, 0},
      {"a later update", updated(prev), "", updated(prev).size()},
      {"a later update but for its end", updated(prev).substr(0, updated(prev).size() - 5), "", updated(prev).size() - 5},
      {"a later update cut in its section", updated(prev).substr(0, simple.size() + 12),
       "Target file does not end with a proper PDF EOF." + cut + repair, 0},
      {"a later update whose startxref is off", off,
       "Head of xref table not found in target file where indicated." + damaged + repair, 0},
      {"our later update whose startxref is off", simple + "\n%Quirel page update\r\n" + updated(prev).substr(simple.size() + 1),
       "Head of xref table not found in target file where indicated." + damaged + repair, 0},
      {"a later update on a damaged one", updated("12"),
       "Head of xref table not found in target file where indicated." + damaged + repair, 0},
  };
  // A refused case must give exactly the expected text. An accepted one must match both the kept
  // length and whether a notice was set.
  for (const End& e : ends) {
    bool ok;
    auto r = ReadPdf(e.bytes, &ok);
    EXPECT_EQ(ok ? "" : r->mErrorMsg, e.error) << e.name;
    if (ok) {
      EXPECT_EQ(r->mCompleteLen, int64_t(e.complete)) << e.name;
      EXPECT_EQ(r->mNotice.empty(), !e.leftOut) << e.name;
    }
  }
}

// Each file breaks one check. Structural xref failures carry the damage and repair advice, while
// refusals such as encryption or a wrong /Type do not.
TEST(PdfAppendReader, RefusesWithTheTextOfTheFirstFailingCheck) {
  const std::string pages = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
  const std::string catalog = "<< /Type /Catalog /Pages 2 0 R >>";
  std::string noStart = SimplePdf();
  // "startxrex" hides the keyword, so no startxref can be found at all.
  noStart.replace(noStart.rfind("startxref"), 9, "startxrex");
  const std::string damaged =
      " Its cross-reference sections are damaged, and PDF readers, which repair them as they read, may show pages "
      "that an append would lose. Repair it with 'qpdf in.pdf out.pdf' and append to the repaired file.";
  EXPECT_EQ(ErrorOf(noStart), "Start of xref table not found in target file." + damaged);
  std::string badOffset = SimplePdf();
  const size_t at = badOffset.rfind("startxref\n") + 10;
  // The offset becomes 12, a place that does not hold "xref".
  badOffset.replace(at, badOffset.find('\n', at) - at, "12");
  EXPECT_EQ(ErrorOf(badOffset), "Head of xref table not found in target file where indicated." + damaged);
  EXPECT_EQ(ErrorOf(SimplePdf(catalog, pages, "<< /Size 4 >>")), "Trailer dictionary has no /Root key." + damaged);
  EXPECT_EQ(ErrorOf(SimplePdf(catalog, pages, "<< /Size 4 /Root 1 0 R /Encrypt 7 0 R >>")),
            "Cannot append to a protected PDF.");
  // Object 9 is not in the xref table. The expected message ends in a space exactly as the reader
  // builds it.
  EXPECT_EQ(ErrorOf(SimplePdf(catalog, pages, "<< /Size 4 /Root 9 0 R >>")),
            "Could not find root object in xref table. ");
  EXPECT_EQ(ErrorOf(SimplePdf("<< /Type /Page /Pages 2 0 R >>", pages)),
            "Root dictionary is not of type /Catalog.");
  EXPECT_EQ(ErrorOf(SimplePdf(catalog, "<< /Type /Page /Kids [3 0 R] /Count 1 >>")),
            "Pages dictionary is not of type /Pages.");
  EXPECT_EQ(ErrorOf(SimplePdf(catalog, "<< /Type /Pages /Kids [3 0 R 2 0 R] /Count 2 >>")),
            "Pages dictionary lists itself in its /Kids: the page tree of the target file loops back on itself, and "
            "PDF readers cannot show its pages reliably. Save the document anew as PDF from a program that shows it "
            "right, and append to that file.");
  std::string stream = SimplePdf();
  // The right-hand side is evaluated before +=, so stream.size() is the offset of "5 0 obj".
  // startxref therefore points at an xref stream object, which is refused with its own advice.
  stream += "5 0 obj\n<</Type /XRef/Size 6/W[1 4 2]/Root 1 0 R/Length 0>>stream\n\nendstream\nendobj\nstartxref\n" +
            std::to_string(stream.size()) + "\n%%EOF\n";
  EXPECT_EQ(ErrorOf(stream),
            "Head of xref table not found in target file where indicated. The file uses a compressed cross-reference "
            "stream (PDF 1.5 or later), which cannot be appended to. Rewrite it with 'qpdf --object-streams=disable "
            "in.pdf out.pdf' and append to the new file.");
  // Entries the flat reading would get wrong are refused, not mangled.
  const std::string text =
      " dictionary of the target file holds entries that cannot be carried over (nested "
      "dictionary, string or comment).";
  // A nested dictionary in the root, a string holding ">>" in the root, and a string holding "]"
  // in the trailer's /ID are each refused. The message names the dictionary.
  EXPECT_EQ(ErrorOf(SimplePdf("<< /Type /Catalog /Pages 2 0 R /ViewerPreferences << /A 1 >> >>")),
            "The root" + text);
  EXPECT_EQ(ErrorOf(SimplePdf("<< /Type /Catalog /Pages 2 0 R /Lang (a>>b) >>")), "The root" + text);
  EXPECT_EQ(ErrorOf(SimplePdf(catalog, pages, "<< /Size 4 /Root 1 0 R /ID [(a]b)(c)] >>")),
            "The trailer" + text);
}

// Nested dictionaries where nothing is copied from them are read flat; only
// the Pages /Count, which the update adds to, must be the dictionary's own.
TEST(PdfAppendReader, NestedDictionariesOutsideTheCopiedEntriesAreRead) {
  const std::string catalog = "<< /Type /Catalog /Pages 2 0 R >>";
  // The same file updated once, its older trailer being `olderTrailer`.
  const auto updated = [&](const std::string& pages, const std::string& olderTrailer) {
    std::string pdf = SimplePdf(catalog, pages, olderTrailer);
    // Takes everything after "startxref\n". The number is cut at its newline below.
    const std::string oldXref = pdf.substr(pdf.rfind("startxref\n") + 10);
    const size_t xref = pdf.size();
    pdf += "xref\n0 1\n0000000000 65535 f \ntrailer\n<< /Size 4 /Root 1 0 R /Prev " +
           oldXref.substr(0, oldXref.find('\n')) + " >>\nstartxref\n" + std::to_string(xref) +
           "\n%%EOF\n";
    return pdf;
  };
  const std::string flatTrailer = "<< /Size 4 /Root 1 0 R >>";
  const std::string unreliable =
      "The /Count of the pages dictionary of the target file cannot be read reliably (nested "
      "dictionary, string or comment).";
  struct Case {
    const char* name;
    std::string pages, olderTrailer, error;
    int count;
  };
  // Nested content after /Count is read, and the count is 1. A nested or quoted "/Count" before
  // the real one is refused as unreliable. A nested dictionary before /Count ends the flat reading
  // at its ">>", so /Count is never seen.
  const Case cases[] = {
      {"resources after the count", "<< /Type /Pages /Kids [3 0 R] /Count 1 /Resources << /ProcSet [/PDF] >> >>",
       flatTrailer, "", 1},
      {"nested count after the count", "<< /Type /Pages /Kids [3 0 R] /Count 1 /X << /Count 5 >> >>", flatTrailer,
       "", 1},
      {"older trailer with an info dictionary", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
       "<< /Size 4 /Root 1 0 R /Info << /Title (x) >> /ID [<01><02>] >>", "", 1},
      {"nested count before the count", "<< /Type /Pages /X << /Count 5 >> /Kids [3 0 R] /Count 1 >>", flatTrailer,
       unreliable, 0},
      {"count in a string", "<< /Type /Pages /Kids [3 0 R] /T (/Count 7) /Count 1 >>", flatTrailer, unreliable, 0},
      {"resources before the count", "<< /Type /Pages /Kids [3 0 R] /Resources << /ProcSet [/PDF] >> /Count 1 >>",
       flatTrailer, "Pages dictionary has no /Count key.", 0},
  };
  for (const Case& c : cases) {
    bool ok;
    auto r = ReadPdf(updated(c.pages, c.olderTrailer), &ok);
    EXPECT_EQ(ok ? "" : r->mErrorMsg, c.error) << c.name;
    if (ok) {
      EXPECT_EQ(r->mOldPageCount, c.count) << c.name;
      // The expected /Prev is taken from the reader's own last trailer, since its offset depends
      // on the built file.
      EXPECT_EQ(r->mTrailerEntries, (PdfDict{{"/Size", "4"}, {"/Root", "1 0 R"}, {"/Prev", r->mLastTrailer["/Prev"]}}))
          << c.name << ": the newest trailer's entries";
    }
  }
}

TEST(PdfAppendReader, FollowsThePrevChainNewestFirstAndStopsOnLoops) {
  // A file updated once: object 1 (the Catalog) is replaced by object 5,
  // object 4 is freed, and the newer trailer points back to the old one.
  std::string pdf = SimplePdf("<< /Type /Catalog /Pages 2 0 R >>",
                              "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                              "<< /Size 4 /Root 1 0 R >>");
  // stoll reads the digits after "startxref\n" and stops at the newline.
  const size_t oldXref = size_t(std::stoll(pdf.substr(pdf.rfind("startxref\n") + 10)));
  const size_t obj5 = pdf.size();
  pdf += "5 0 obj\n<< /Type /Catalog /Pages 2 0 R /PageMode /UseNone >>\nendobj\n";
  const size_t xref = pdf.size();
  char entry[64];
  // A 10-digit offset for object 5, with generation 00000 and marked in use.
  std::snprintf(entry, sizeof entry, "%010zu 00000 n\n", obj5);
  // Subsection "1 1" frees object 1. Subsection "3 3" covers objects 3 to 5: object 3 moves to
  // offset 9, object 4 is freed, and object 5 is the new catalog. /Size 6 and /Root 5 describe the
  // newer state.
  pdf += "xref\n1 1\n0000000000 00001 f\n3 3\n0000000009 00000 n\n0000000000 00001 f\n" +
         std::string(entry) + "trailer\n<< /Size 6 /Root 5 0 R /Prev " + std::to_string(oldXref) +
         " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  bool ok;
  auto r = ReadPdf(pdf, &ok);
  ASSERT_TRUE(ok) << r->mErrorMsg;
  EXPECT_EQ(r->mPrevXref, int64_t(xref));
  EXPECT_EQ(r->mOldRootRef.mNum, 5);
  // The next free object number equals the newest trailer's /Size, here 6.
  EXPECT_EQ(r->mObjNumBase, 6);
  ObjDescT d;
  EXPECT_FALSE(r->FindObject(1, &d)) << "freed by the newer section";
  EXPECT_FALSE(r->FindObject(4, &d));
  ASSERT_TRUE(r->FindObject(3, &d));
  EXPECT_EQ(d.mOffset, 9) << "the newer section's entry wins";
  // Object 2 is listed only in the older section, so the lookup falls through to it.
  ASSERT_TRUE(r->FindObject(2, &d));
  EXPECT_EQ(d.mOffset, int64_t(pdf.find("2 0 obj")));
  EXPECT_EQ(r->mRootEntries.at("/PageMode"), "/UseNone");

  // A section whose /Prev leads back to itself must not keep the reader.
  std::string loop = SimplePdf("<< /Type /Catalog /Pages 2 0 R >>",
                               "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                               "<< /Size 4 /Root 1 0 R /Prev 0000 >>");
  // Assumes a three-digit offset. The placeholder "0000" keeps the file length, and writing the
  // offset over its last three digits makes, for example, "/Prev 0123", which reads as 123, the
  // section's own offset.
  const std::string self = loop.substr(loop.rfind("startxref\n") + 10, 3);
  loop.replace(loop.find("/Prev 0000") + 7, 3, self);
  // Only the message's start is compared, through rfind at position 0.
  EXPECT_EQ(ErrorOf(loop).rfind("Xref sections of target file refer back to each other (/Prev loop). Its cross-"
                                "reference sections are damaged", 0), 0u);
}

TEST(PdfAppendReader, ObjectAndGenerationNumbersOutOfRangeAreRefused) {
  const std::string catalog = "<< /Type /Catalog /Pages 2 0 R >>";
  const std::string pages = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
  const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>";
  // rootGen is the generation the root object is written with, so its header agrees with the
  // trailer's reference in the accepted cases.
  const auto pdf = [&](const std::string& cat, const std::string& trailer, const std::string& rootGen) {
    return BuildPdf({cat, pages, page}, trailer, "1.4", "\n", {rootGen});
  };
  struct Case {
    std::string name, bytes, error;
  };
  // Generation 65535 is the largest accepted. 65536 and 2147483647 parse but are out of range.
  // 2147483648, an 11-digit object number, and a /Pages generation of 70000 are refused as invalid
  // references.
  const std::vector<Case> cases = {
      {"root at the largest generation", pdf(catalog, "<< /Size 4 /Root 1 65535 R >>", "65535"), ""},
      {"root generation near the int limit", pdf(catalog, "<< /Size 4 /Root 1 2147483647 R >>", "2147483647"),
       "Xref table of target file lists a generation number out of range."},
      {"root generation past the format's limit", pdf(catalog, "<< /Size 4 /Root 1 65536 R >>", "65536"),
       "Xref table of target file lists a generation number out of range."},
      {"reference with a huge generation", pdf(catalog, "<< /Size 4 /Root 1 2147483648 R >>", "0"),
       "Trailer dictionary has an invalid /Root reference."},
      {"reference with a huge number", pdf(catalog, "<< /Size 4 /Root 99999999999 0 R >>", "0"),
       "Trailer dictionary has an invalid /Root reference."},
      {"pages reference out of range", pdf("<< /Type /Catalog /Pages 2 70000 R >>", "<< /Size 4 /Root 1 0 R >>", "0"),
       "Root dictionary has an invalid /Pages reference."},
  };
  for (const Case& c : cases) {
    bool ok;
    auto r = ReadPdf(c.bytes, &ok);
    EXPECT_EQ(ok ? "" : r->mErrorMsg, c.error) << c.name;
    if (ok) {
      EXPECT_EQ(r->mOldRootRef.mGen, 65535) << c.name;
    }
  }
}

namespace ZuzuvovOvav {
// Declares the flag defined by the concurrent-append tests, which are linked into this same
// binary.
extern std::atomic<bool> gStopNow;  // defined with the concurrent-append tests
}

namespace {

// Bytes this process has read from files so far.
int64_t BytesRead() {
  // Each line reads "key: value". rchar counts the bytes this process passed through read calls,
  // and -1 means the line was not found.
  std::ifstream io("/proc/self/io");
  std::string key;
  int64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return -1;
}

}  // namespace

// A file of 5000 incremental updates, as 5000 pages make one: each section
// is read by its own length, the same unchanged file once per process (the
// check before the scan, then the writer), and a stop request ends it.
TEST(PdfAppendReader, LongChainsAreReadOnceSectionBySectionAndStop) {
  ScratchDir dir;
  std::string pdf = SimplePdf();
  // Each pass appends a section with only the free entry, whose /Prev names the previous
  // startxref. The chain ends up with 5001 sections.
  for (int i = 0; i < 5000; ++i) {
    const size_t at = pdf.rfind("startxref\n") + 10;
    const std::string prev = pdf.substr(at, pdf.find('\n', at) - at);
    const size_t xref = pdf.size();
    pdf += "xref\n0 1\n0000000000 65535 f \ntrailer\n<< /Size 4 /Root 1 0 R /Prev " + prev + " >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
  }
  const std::string path = dir / "long.pdf";
  WriteFile(path, pdf);
  // Written long ago, as far as its time says: a reading of it may be kept.
  const timespec past[2] = {{time(nullptr) - 60, 0}, {time(nullptr) - 60, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), past, 0), 0);
  const int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  const int64_t start = BytesRead();
  PdfAppendReader first;
  ASSERT_TRUE(first.ReadTarget(fd, int64_t(pdf.size()))) << first.mErrorMsg;
  const int64_t once = BytesRead() - start;
  // The bound allows the first reading about twice the file plus two windows, well below a read
  // per section.
  EXPECT_LT(once, 2 * int64_t(pdf.size()) + 2 * PdfAppendReader::kWindowSize);
  PdfAppendReader again;
  ASSERT_TRUE(again.ReadTarget(fd, int64_t(pdf.size()))) << again.mErrorMsg;
  // Under 4096 new bytes means the second reader took the first one's result for the unchanged
  // file.
  EXPECT_LT(BytesRead() - start - once, 4096) << "read again";
  EXPECT_EQ(again.mPrevXref, first.mPrevXref);
  EXPECT_EQ(again.mOldRootRef.mNum, 1);

  // Set before Read, so the reading stops at once with mStopped and the stop message. It is
  // cleared right after, so later tests are not stopped.
  gStopNow = true;
  PdfAppendReader stopped;
  EXPECT_FALSE(stopped.Read(fd, int64_t(pdf.size())));
  gStopNow = false;
  EXPECT_TRUE(stopped.mStopped);
  EXPECT_EQ(stopped.mErrorMsg, "Reading of the target file was stopped.");
  close(fd);
}
