// Small text helpers of the PDF append reader, shared by its parts: bytes
// and decimal numbers of a file we do not trust.
#pragma once

#include <cstdint>
#include <limits>
#include <string_view>

namespace ZuzuvovOvav::pdfread {

using sv = std::string_view;
constexpr size_t npos = sv::npos;

inline bool Blank(char c) { return static_cast<unsigned char>(c) < '!'; }
inline bool Digit(char c) { return c >= '0' && c <= '9'; }

inline void SkipBlanks(sv w, size_t* p) {
  while (*p < w.size() && Blank(w[*p])) ++*p;
}

// Reads decimal digits at *p; saturates instead of overflowing.
inline int64_t ReadDecimal(sv w, size_t* p, bool* any = nullptr) {
  constexpr int64_t kCap = std::numeric_limits<int64_t>::max() / 10 - 10;
  int64_t v = 0;
  bool digits = false;
  while (*p < w.size() && Digit(w[*p])) {
    if (v < kCap) v = v * 10 + (w[*p] - '0');
    digits = true;
    ++*p;
  }
  if (any) *any = digits;
  return v;
}

// The decimal value of a dictionary value, with an optional sign.
inline int64_t DecimalValue(sv value, bool* any = nullptr) {
  size_t p = 0;
  SkipBlanks(value, &p);
  bool negative = false;
  if (p < value.size() && (value[p] == '-' || value[p] == '+')) negative = value[p++] == '-';
  const int64_t v = ReadDecimal(value, &p, any);
  return negative ? -v : v;
}

inline bool DictEnd(sv w, size_t q) { return w[q] == '>' && q + 1 < w.size() && w[q + 1] == '>'; }

}  // namespace ZuzuvovOvav::pdfread
