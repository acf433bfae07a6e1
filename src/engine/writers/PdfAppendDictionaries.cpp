// The PDF append reader's dictionaries and page tree: the flat reading of
// a dictionary, the proper tokenizing that tells whether the flat reading
// is faithful, and the Catalog and Pages objects the update builds on.
#include <cstring>
#include <limits>
#include <vector>

#include "PdfAppendReader.h"
#include "PdfReadText.h"

namespace ZuzuvovOvav {

using namespace pdfread;

namespace {

// --- Proper tokenizing, used to tell whether the flat reading is faithful.

bool PdfWhite(char c) {
  return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}
bool PdfDelim(char c) { return c != 0 && std::strchr("()<>[]{}/%", c) != nullptr; }
bool HexDigit(char c) {
  return Digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

void SkipWhiteAndComments(sv w, size_t* p) {
  while (*p < w.size()) {
    if (PdfWhite(w[*p])) {
      ++*p;
    } else if (w[*p] == '%') {
      while (*p < w.size() && w[*p] != '\r' && w[*p] != '\n') ++*p;
    } else {
      break;
    }
  }
}

// A run of regular characters (number, keyword, the body of a name).
size_t RegularEnd(sv w, size_t p) {
  while (p < w.size() && !PdfWhite(w[p]) && !PdfDelim(w[p])) ++p;
  return p;
}

bool IsInteger(sv t) {
  if (t.empty()) return false;
  size_t i = (t[0] == '+' || t[0] == '-') ? 1 : 0;
  if (i == t.size()) return false;
  for (; i < t.size(); ++i)
    if (!Digit(t[i])) return false;
  return true;
}

constexpr int kMaxDepth = 32;

bool SkipDictBody(sv w, size_t* p, int depth, PdfDict* entries);

// One object at *p (no leading white space); moves *p past it.
bool SkipObject(sv w, size_t* p, int depth) {
  if (depth > kMaxDepth || *p >= w.size()) return false;
  const char c = w[*p];
  if (c == '/') {
    *p = RegularEnd(w, *p + 1);
    return true;
  }
  if (c == '(') {
    int nest = 0;
    for (size_t q = *p; q < w.size(); ++q) {
      if (w[q] == '\\') {
        ++q;
      } else if (w[q] == '(') {
        ++nest;
      } else if (w[q] == ')' && --nest == 0) {
        *p = q + 1;
        return true;
      }
    }
    return false;
  }
  if (c == '<') {
    if (*p + 1 < w.size() && w[*p + 1] == '<') {
      *p += 2;
      return SkipDictBody(w, p, depth + 1, nullptr);
    }
    for (size_t q = *p + 1; q < w.size(); ++q) {
      if (w[q] == '>') {
        *p = q + 1;
        return true;
      }
      if (!HexDigit(w[q]) && !PdfWhite(w[q])) return false;
    }
    return false;
  }
  if (c == '[') {
    ++*p;
    for (;;) {
      SkipWhiteAndComments(w, p);
      if (*p >= w.size()) return false;
      if (w[*p] == ']') {
        ++*p;
        return true;
      }
      if (!SkipObject(w, p, depth + 1)) return false;
    }
  }
  if (PdfDelim(c)) return false;
  *p = RegularEnd(w, *p);
  return true;
}

// A dictionary value: one object, or an indirect reference "n g R".
bool SkipValue(sv w, size_t* p, int depth) {
  const size_t start = *p;
  if (!SkipObject(w, p, depth)) return false;
  if (!IsInteger(w.substr(start, *p - start))) return true;
  size_t q = *p;
  SkipWhiteAndComments(w, &q);
  size_t genEnd = RegularEnd(w, q);
  if (genEnd == q || !IsInteger(w.substr(q, genEnd - q))) return true;
  q = genEnd;
  SkipWhiteAndComments(w, &q);
  if (RegularEnd(w, q) == q + 1 && w[q] == 'R') *p = q + 1;
  return true;
}

// Entries after "<<" up to and including ">>".
bool SkipDictBody(sv w, size_t* p, int depth, PdfDict* entries) {
  for (;;) {
    SkipWhiteAndComments(w, p);
    if (*p >= w.size()) return false;
    if (DictEnd(w, *p)) {
      *p += 2;
      return true;
    }
    if (w[*p] != '/') return false;
    const size_t keyStart = *p;
    *p = RegularEnd(w, *p + 1);
    std::string key(w.substr(keyStart, *p - keyStart));
    SkipWhiteAndComments(w, p);
    const size_t valueStart = *p;
    if (!SkipValue(w, p, depth)) return false;
    if (entries) entries->emplace(std::move(key), std::string(w.substr(valueStart, *p - valueStart)));
  }
}

// The object numbers of the references "n g R" in an array value.
std::vector<int64_t> References(sv array) {
  std::vector<int64_t> nums;
  std::vector<int64_t> run;  // the numbers since the last reference
  for (size_t p = 0; p < array.size();) {
    if (Digit(array[p])) {
      run.push_back(ReadDecimal(array, &p));
    } else if (array[p] == 'R' && run.size() >= 2) {
      nums.push_back(run[run.size() - 2]);
      run.clear();
      ++p;
    } else {
      if (!Blank(array[p])) run.clear();
      ++p;
    }
  }
  return nums;
}

}  // namespace


bool PdfAppendReader::ParseRef(std::string_view value, PdfObjRef* ref) {
  size_t p = 0;
  SkipBlanks(value, &p);
  const int64_t num = ReadDecimal(value, &p);
  SkipBlanks(value, &p);
  const int64_t gen = ReadDecimal(value, &p);
  // Missing numbers read as 0, an object no table lists.
  if (num > kMaxObjNum || gen > kMaxGen) return false;
  ref->mNum = static_cast<int32_t>(num);
  ref->mGen = static_cast<int32_t>(gen);
  return true;
}

bool PdfAppendReader::ParseObjectDictionary(int64_t offset, const char* noObjText,
                                            const char* which, PdfDict* dict, PdfDict* entries) {
  const std::string_view window = View(offset, kWindowSize);
  const size_t o = window.find("obj");
  if (o == npos) return Fail(noObjText);
  const sv dw = window.substr(o + 3);
  std::string error;
  if (!ParseDictionary(dw, dict, &error)) return Fail(error);
  if (!entries) {
    // Nothing of this dictionary is copied: the flat reading stands, except
    // that the value the update builds on must be the dictionary's own.
    PdfDict proper;
    FlatReadingIsFaithful(dw, *dict, &proper);
    const auto flatCount = dict->find("/Count");
    const auto properCount = proper.find("/Count");
    if (flatCount != dict->end() &&
        (properCount == proper.end() || properCount->second != flatCount->second))
      return Fail(std::string("The /Count of the ") + which +
                  " dictionary of the target file cannot be read reliably (nested dictionary, "
                  "string or comment).");
    return true;
  }
  if (!FlatReadingIsFaithful(dw, *dict, entries))
    return Fail(std::string("The ") + which +
                " dictionary of the target file holds entries that cannot be carried over "
                "(nested dictionary, string or comment).");
  return true;
}

bool PdfAppendReader::ReadLastRoot() {
  PdfObjRef ref;
  if (!ParseRef(mLastTrailer["/Root"], &ref))
    return Fail("Trailer dictionary has an invalid /Root reference.");
  ObjDescT x;
  if (!FindObject(ref.mNum, &x)) return Fail("Could not find root object in xref table. ");
  mOldRootOffset = x.mOffset;
  if (!ParseObjectDictionary(mOldRootOffset, "Obj tag for root dictionary not found in target file.",
                             "root", &mLastRoot, &mRootEntries))
    return false;
  if (!mLastRoot.count("/Type")) return Fail("Root dictionary has no /Type key.");
  if (!mLastRoot.count("/Catalog")) return Fail("Root dictionary is not of type /Catalog.");
  if (!mLastRoot.count("/Pages")) return Fail("Root dictionary has no /Pages key.");
  mOldRootRef = ref;
  return true;
}

bool PdfAppendReader::ReadLastPages() {
  PdfObjRef ref;
  if (!ParseRef(mLastRoot["/Pages"], &ref))
    return Fail("Root dictionary has an invalid /Pages reference.");
  ObjDescT x;
  if (!FindObject(ref.mNum, &x)) return Fail("Could not find pages object in xref table. ");
  if (!ParseObjectDictionary(x.mOffset, "Obj tag for pages dictionary not found in target file.", "pages",
                             &mLastPages, nullptr))
    return false;
  if (!mLastPages.count("/Type")) return Fail("Pages dictionary has no /Type key.");
  if (!mLastPages.count("/Pages")) return Fail("Pages dictionary is not of type /Pages.");
  if (!mLastPages.count("/Kids")) return Fail("Pages dictionary has no /Kids key.");
  if (!mLastPages.count("/Count")) return Fail("Pages dictionary has no /Count key.");
  // A page tree whose root lists itself among its kids loops: readers
  // cannot follow it, and the new root would hold the loop.
  for (const int64_t kid : References(mLastPages["/Kids"]))
    if (kid == ref.mNum)
      return Fail(
          "Pages dictionary lists itself in its /Kids: the page tree of the target file loops back on itself, and "
          "PDF readers cannot show its pages reliably. Save the document anew as PDF from a program that shows it "
          "right, and append to that file.");
  bool digits = false;
  const int64_t count = DecimalValue(mLastPages["/Count"], &digits);
  // The new /Count is this value plus the pages added: keep it sane.
  if (!digits || count < 0 || count > std::numeric_limits<int32_t>::max() / 2)
    return Fail("Pages dictionary has an invalid /Count value.");
  mOldPageCount = static_cast<int32_t>(count);
  mOldPagesRef = ref;
  return true;
}

bool PdfAppendReader::ParseDictionary(std::string_view w, PdfDict* dict, std::string* error) {
  static const char* const kDefective = "Defective dictionary object.";
  static const char* const kParse = "Error parsing last trailer entries.";
  dict->clear();
  const size_t n = w.size();
  const size_t lt = w.find('<');
  if (lt == npos || lt + 1 >= n || w[lt + 1] != '<') {
    *error = kDefective;
    return false;
  }
  // An empty dictionary ends before any key; a key found beyond its end
  // would belong to some other object.
  const size_t firstKey = w.find('/', lt + 2);
  const size_t end = w.find(">>", lt + 2);
  if (end != npos && (firstKey == npos || end < firstKey)) return true;
  if (firstKey == npos) {
    *error = kParse;
    return false;
  }
  size_t pos = firstKey;
  for (;;) {
    size_t k = pos + 1;
    while (k < n && !Blank(w[k]) && w[k] != '/' && w[k] != '>' && w[k] != '[') ++k;
    std::string key(w.substr(pos, k - pos));
    size_t v = k;
    SkipBlanks(w, &v);
    size_t valueEnd = v;
    if (v >= n || w[v] == '/' || DictEnd(w, v)) {
      valueEnd = v;
    } else if (w[v] == '[') {
      int depth = 0;
      size_t q = v;
      for (; q < n; ++q) {
        if (DictEnd(w, q)) break;
        if (w[q] == '[') ++depth;
        if (w[q] == ']' && --depth == 0) {
          ++q;
          break;
        }
      }
      valueEnd = q;
    } else {
      size_t q = v;
      while (q < n && w[q] != '/' && !DictEnd(w, q)) ++q;
      valueEnd = q;
    }
    size_t e = valueEnd;
    while (e > v && Blank(w[e - 1])) --e;
    dict->emplace(std::move(key), std::string(w.substr(v, e - v)));

    size_t q = valueEnd;
    while (q < n && w[q] != '/' && !DictEnd(w, q)) ++q;
    if (q >= n) {
      *error = kParse;
      return false;
    }
    if (w[q] != '/') return true;
    pos = q;
  }
}

bool PdfAppendReader::FlatReadingIsFaithful(std::string_view w, const PdfDict& flat,
                                            PdfDict* entries) {
  entries->clear();
  const size_t lt = w.find('<');
  if (lt == npos || lt + 1 >= w.size() || w[lt + 1] != '<') return false;
  size_t p = lt + 2;
  if (!SkipDictBody(w, &p, 0, nullptr)) return false;
  // Second pass collecting entries in file order, for the flat comparison.
  std::vector<std::pair<std::string, std::string>> ordered;
  p = lt + 2;
  for (;;) {
    SkipWhiteAndComments(w, &p);
    if (DictEnd(w, p)) break;
    const size_t keyStart = p;
    p = RegularEnd(w, p + 1);
    std::string key(w.substr(keyStart, p - keyStart));
    SkipWhiteAndComments(w, &p);
    const size_t valueStart = p;
    SkipValue(w, &p, 0);
    ordered.emplace_back(std::move(key), std::string(w.substr(valueStart, p - valueStart)));
  }
  // What the flat reading must give if it read the dictionary right: a name
  // value turns into a key of its own, everything else is kept as it stands.
  PdfDict expected;
  for (const auto& [key, value] : ordered) {
    entries->emplace(key, value);
    if (!value.empty() && value[0] == '/') {
      expected.emplace(key, "");
      expected.emplace(value, "");
    } else {
      expected.emplace(key, value);
    }
  }
  return expected == flat;
}

}  // namespace ZuzuvovOvav
