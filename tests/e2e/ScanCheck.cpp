// Test pages, expected turns and tones, tool runs and scanned files read back, for the end-to-end tests.
#include "ScanCheck.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/wait.h>

namespace quirel::e2e {

namespace fs = std::filesystem;

// The byte count is multiplied in size_t so that a large page does not overflow int. Every pixel
// starts at fill.
Image::Image(int w, int h, int c, uint8_t fill)
    : width(w), height(h), channels(c), px(size_t(w) * size_t(h) * size_t(c), fill) {}

// Fills the half-open rectangle [x0,x1) by [y0,y1), clipped to the image. Only the first channels
// values are written, so a one-channel image takes r.
void Image::Fill(int x0, int y0, int x1, int y1, uint8_t r, uint8_t g, uint8_t b) {
  const uint8_t v[3] = {r, g, b};
  for (int y = std::max(0, y0); y < std::min(height, y1); ++y)
    for (int x = std::max(0, x0); x < std::min(width, x1); ++x)
      for (int c = 0; c < channels; ++c) At(x, y, c) = v[c];
}

// Builds a test page with marks that change under any turn or flip. An F sits in the top-left
// corner. A back side gets an extra bar and a square in the bottom-right corner. A row of squares
// along the bottom counts the sheet. Each kind then adds its own pattern.
Image MakePage(int sheet, int side, const PageOptions& o) {
  const int w = o.width, h = o.height;
  Image page(w, h, o.kind == PageKind::kColor ? 3 : 1);
  // The marker: an "F" in the top-left corner.
  page.Fill(8, 8, 16, 64, 0);
  page.Fill(8, 8, 48, 16, 0);
  page.Fill(8, 32, 32, 40, 0);
  // Back sides differ from fronts in two places, so a swapped side shows in any turn.
  if (side == 2) {
    page.Fill(8, 72, 48, 80, 0);
    page.Fill(w - 24, h - 24, w - 8, h - 8, 0);
  }
  // One 8-pixel square per sheet, 12 pixels apart. Sheet 3 draws squares starting at x 8, 20 and
  // 32.
  for (int i = 0; i < sheet; ++i) page.Fill(8 + 12 * i, h - 24, 16 + 12 * i, h - 16, 0);

  switch (o.kind) {
    case PageKind::kBilevel:
      // A checkerboard of 8-pixel cells over x 64 to 127 and y 96 to 127. A cell is dark when
      // (x+y)/8 is odd. So the cell at (64,96) is white (160/8 = 20), and the one at (72,96) is
      // dark (168/8 = 21).
      for (int y = 96; y < 128; y += 8)
        for (int x = 64; x < 128; x += 8)
          if (((x + y) / 8) % 2) page.Fill(x, y, x + 8, y + 8, 0);
      break;
    case PageKind::kGray:
      // The ramp runs from 0 at x 8 to 255 at x w-9, since (w-17)*255/(w-17) = 255. The page must
      // be wider than 17 pixels.
      for (int x = 8; x < w - 8; ++x) page.Fill(x, 96, x + 1, 128, uint8_t((x - 8) * 255 / (w - 17)));
      // Four flat gray patches, each 32 pixels wide.
      page.Fill(8, 136, 40, 168, 64);
      page.Fill(40, 136, 72, 168, 128);
      page.Fill(72, 136, 104, 168, 192);
      page.Fill(104, 136, 136, 168, 32);
      break;
    case PageKind::kColor:
      // Two ramps in opposite directions across the colour channels, above a row of four flat
      // colour patches.
      for (int x = 8; x < w - 8; ++x) {
        const uint8_t ramp = uint8_t((x - 8) * 255 / (w - 17));
        page.Fill(x, 96, x + 1, 112, ramp, uint8_t(255 - ramp), 100);
        page.Fill(x, 112, x + 1, 128, 40, ramp, 220);
      }
      page.Fill(8, 136, 40, 168, 200, 30, 30);
      page.Fill(40, 136, 72, 168, 30, 200, 30);
      page.Fill(72, 136, 104, 168, 30, 30, 200);
      page.Fill(104, 136, 136, 168, 250, 200, 0);
      break;
  }
  // Four isolated single-pixel black dots.
  if (o.dots)
    for (auto [x, y] : {std::pair{70, 24}, {90, 44}, {120, 30}, {140, 56}}) page.Fill(x, y, x + 1, y + 1, 0);
  if (o.lightLines) {
    // A black band with two 4-pixel stripes of value 120 across it.
    page.Fill(16, 172, 144, 196, 0);
    page.Fill(56, 172, 60, 196, 120);
    page.Fill(100, 172, 104, 196, 120);
  }
  return page;
}

// Returns the image unchanged for n. f turns it half a turn at the same size. l and every other
// letter turn it a quarter turn, swapping width and height.
Image Turn(const Image& in, char letter) {
  const int w = in.width, h = in.height;
  if (letter == 'n') return in;
  Image out = (letter == 'f') ? Image(w, h, in.channels) : Image(h, w, in.channels);
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x)
      for (int c = 0; c < in.channels; ++c) {
        uint8_t v = 0;
        if (letter == 'f') v = in.At(w - 1 - x, h - 1 - y, c);
        else if (letter == 'l') v = in.At(w - 1 - y, x, c);  // top-left goes to bottom-left
        else v = in.At(y, h - 1 - x, c);                     // top-left goes to top-right
        out.At(x, y, c) = v;
      }
  return out;
}

// Reads At(x, y) without a channel. Values below 128 become 0, all others 255.
Image Threshold(const Image& in) {
  Image out(in.width, in.height, 1);
  for (int y = 0; y < in.height; ++y)
    for (int x = 0; x < in.width; ++x) out.At(x, y) = in.At(x, y) < 128 ? 0 : 255;
  return out;
}

// Traced for input 128: raw 127 gives stored 17 * (102 * 14 / 214 + 0.5), about 121.9, so the
// output is 133. White input 255 gives raw 0 and stays 255. The span 214 runs between the two
// cut-offs, 25 and 239.
Image Gray4(const Image& in) {
  // The scanner sends 255 - v (high is dark); raw values up to 255 - white
  // store white, from 255 - black on black, and the 14 levels between
  // spread evenly over the rest, rounded half a level up.
  Image out(in.width, in.height, 1);
  for (int y = 0; y < in.height; ++y)
    for (int x = 0; x < in.width; ++x) {
      const int raw = 255 - in.At(x, y);
      double stored;
      if (raw <= 255 - 231) stored = 0;
      else if (raw >= 255 - 16) stored = 255;
      else stored = 17.0 * ((raw - 25) * 14.0 / 214.0 + 0.5);
      out.At(x, y) = uint8_t(std::lround(255.0 - std::clamp(stored, 0.0, 255.0)));
    }
  return out;
}

// Keeps channel 0 only, with no weighting of the other channels.
Image ToGray(const Image& in) {
  if (in.channels == 1) return in;
  Image out(in.width, in.height, 1);
  for (int y = 0; y < in.height; ++y)
    for (int x = 0; x < in.width; ++x) out.At(x, y) = in.At(x, y, 0);
  return out;
}

std::string Comparison::Describe() const {
  std::ostringstream s;
  s << bad << " of " << checked << " pixels differ (largest difference " << maxDiff << ", mean " << meanDiff << ")";
  if (!first.empty()) s << "; first: " << first;
  return s.str();
}

// Sizes that differ count as one bad pixel out of one checked. With interior above 0, a pixel is
// skipped unless its expected square of side 2*interior+1, clamped at the edges, is uniform;
// interior 1 uses 3 by 3. A pixel's difference is its largest across channels.
Comparison Compare(const Image& got, const Image& expected, int tolerance, int interior) {
  Comparison r;
  if (got.width != expected.width || got.height != expected.height || got.channels != expected.channels) {
    r.bad = r.checked = 1;
    r.first = "size " + std::to_string(got.width) + "x" + std::to_string(got.height) + "x" +
              std::to_string(got.channels) + ", expected " + std::to_string(expected.width) + "x" +
              std::to_string(expected.height) + "x" + std::to_string(expected.channels);
    return r;
  }
  double sum = 0;
  for (int y = 0; y < got.height; ++y)
    for (int x = 0; x < got.width; ++x) {
      if (interior > 0) {
        bool uniform = true;
        for (int dy = -interior; dy <= interior && uniform; ++dy)
          for (int dx = -interior; dx <= interior && uniform; ++dx) {
            const int nx = std::clamp(x + dx, 0, got.width - 1), ny = std::clamp(y + dy, 0, got.height - 1);
            for (int c = 0; c < got.channels; ++c) uniform = uniform && expected.At(nx, ny, c) == expected.At(x, y, c);
          }
        if (!uniform) continue;
      }
      ++r.checked;
      int diff = 0;
      for (int c = 0; c < got.channels; ++c) diff = std::max(diff, std::abs(int(got.At(x, y, c)) - int(expected.At(x, y, c))));
      sum += diff;
      r.maxDiff = std::max(r.maxDiff, diff);
      if (diff > tolerance) {
        // Only the first pixel over the tolerance is described. All the others just raise the
        // count.
        if (r.bad++ == 0) {
          std::ostringstream s;
          s << "(" << x << "," << y << ") got";
          for (int c = 0; c < got.channels; ++c) s << " " << int(got.At(x, y, c));
          s << ", expected";
          for (int c = 0; c < got.channels; ++c) s << " " << int(expected.At(x, y, c));
          r.first = s.str();
        }
      }
    }
  // With no pixel checked, the mean is 0 rather than a division by zero.
  r.meanDiff = r.checked ? sum / double(r.checked) : 0;
  return r;
}

// Returns an empty string when the pages agree. A count mismatch is reported, but the pages both
// sides share are still compared. A page with nothing checked fails, since it proves nothing.
std::string ComparePages(const std::vector<Image>& got, const std::vector<Image>& expected, int tolerance, int interior,
                         long allowedBad) {
  std::ostringstream s;
  if (got.size() != expected.size()) s << got.size() << " pages, expected " << expected.size() << "\n";
  for (size_t i = 0; i < std::min(got.size(), expected.size()); ++i) {
    Comparison c = Compare(got[i], expected[i], tolerance, interior);
    if (c.bad > allowedBad || c.checked == 0) s << "page " << i + 1 << ": " << c.Describe() << "\n";
  }
  return s.str();
}

// Writes P5 for one channel and P6 otherwise, with maxval 255. The pixel bytes go out as stored,
// and the stream state after the write is returned.
bool WritePnm(const std::string& path, const Image& image) {
  std::ofstream f(path, std::ios::binary);
  f << (image.channels == 1 ? "P5\n" : "P6\n") << image.width << " " << image.height << "\n255\n";
  f.write(reinterpret_cast<const char*>(image.px.data()), std::streamsize(image.px.size()));
  return bool(f);
}

// Accepts binary P4, P5 and P6. A missing file reads as empty and fails the magic check. A P4 set
// bit is black and becomes 0.
bool ReadPnm(const std::string& path, Image* image, std::string* error) {
  const std::string data = ReadFile(path);
  size_t pos = 0;
  // The next header number, skipping blanks and comments.
  auto number = [&](int* v) {
    while (pos < data.size()) {
      if (data[pos] == '#') {
        while (pos < data.size() && data[pos] != '\n') ++pos;
      } else if (std::isspace(static_cast<unsigned char>(data[pos]))) {
        ++pos;
      } else {
        break;
      }
    }
    size_t start = pos;
    while (pos < data.size() && std::isdigit(static_cast<unsigned char>(data[pos]))) ++pos;
    // Fails when no digit follows the blanks, so a truncated header is rejected.
    if (start == pos) return false;
    *v = std::atoi(data.substr(start, pos - start).c_str());
    return true;
  };
  if (data.size() < 2 || data[0] != 'P' || (data[1] != '4' && data[1] != '5' && data[1] != '6')) {
    *error = path + ": not a binary PNM file";
    return false;
  }
  const char kind = data[1];
  pos = 2;
  int w = 0, h = 0, maxval = 1;
  // P4 has no maxval field; maxval starts at 1 so its check passes. P5 and P6 must say exactly
  // 255.
  if (!number(&w) || !number(&h) || (kind != '4' && !number(&maxval)) || w <= 0 || h <= 0 || maxval != (kind == '4' ? 1 : 255)) {
    *error = path + ": bad PNM header";
    return false;
  }
  ++pos;  // the single blank after the header
  Image img(w, h, kind == '6' ? 3 : 1);
  // P4 rows are padded to whole bytes: a width of 10 gives 2 bytes per row.
  const size_t rowBytes = kind == '4' ? size_t(w + 7) / 8 : size_t(w) * size_t(img.channels);
  if (data.size() < pos + rowBytes * size_t(h)) {
    *error = path + ": PNM data too short";
    return false;
  }
  const uint8_t* p = reinterpret_cast<const uint8_t*>(data.data()) + pos;
  if (kind == '4') {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) img.At(x, y) = (p[size_t(y) * rowBytes + size_t(x / 8)] & (0x80 >> (x % 8))) ? 0 : 255;
  } else {
    std::memcpy(img.px.data(), p, img.px.size());
  }
  *image = std::move(img);
  return true;
}

// Wraps the text in single quotes for the shell, turning each embedded quote into close, escaped
// quote, reopen. So it's becomes 'it'\''s'.
std::string Quote(const std::string& text) {
  std::string q = "'";
  for (char c : text) q += (c == '\'') ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// stderr is merged into output. Returns the exit code, or -1 when popen fails or the command did
// not exit normally.
int Shell(const std::string& command, std::string* output) {
  output->clear();
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return -1;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) output->append(buf, n);
  int status = pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Compiles each named locale at most once per process into one shared temp directory. A failed
// compile is remembered and never retried. Returns the directory on success, and otherwise a
// static empty string whose reference stays valid.
const std::string& CompiledLocales(const std::string& name) {
  static TempDir dir("locales");
  static std::map<std::string, bool> made;
  static const std::string empty;
  auto [it, fresh] = made.try_emplace(name, false);
  std::string out;
  if (fresh) it->second = Shell("localedef -i " + name + " -f UTF-8 " + Quote(dir.File(name + ".UTF-8")), &out) == 0;
  return it->second ? dir.Path() : empty;
}

std::vector<Image> PdfImages(const std::string& pdf, const std::string& workDir, std::string* error) {
  static int sCall = 0;
  // A fresh folder per call, so images from earlier PDFs never mix in.
  const std::string folder = workDir + "/pdfimages-" + std::to_string(++sCall);
  fs::create_directories(folder);
  std::string out;
  std::vector<Image> images;
  if (Shell("pdfimages " + Quote(pdf) + " " + Quote(folder + "/img"), &out) != 0) {
    *error = "pdfimages failed: " + out;
    return images;
  }
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(folder)) files.push_back(e.path().string());
  // Files are sorted by name, so the images follow the order of the names pdfimages gives. Any
  // unreadable file empties the whole result, with error set.
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    Image img;
    if (!ReadPnm(f, &img, error)) return {};
    images.push_back(std::move(img));
  }
  return images;
}

int PdfPageCount(const std::string& pdf) {
  std::string out;
  if (Shell("pdfinfo " + Quote(pdf), &out) != 0) return -1;
  size_t at = out.find("\nPages:");
  if (at == std::string::npos) return -1;
  // 7 skips the length of "\nPages:". Returns -1 when pdfinfo fails or prints no such line.
  return std::atoi(out.c_str() + at + 7);
}

std::string PdfPageSizes(const std::string& pdf) {
  std::string out, sizes;
  // Asks for pages 1 to 9999 so that pdfinfo prints one size line per page. The text between "
  // size: " and " pts" is joined with ", ". The result is empty on failure.
  if (Shell("pdfinfo -f 1 -l 9999 " + Quote(pdf), &out) != 0) return "";
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const size_t at = line.find(" size: ");
    if (line.rfind("Page", 0) != 0 || at == std::string::npos) continue;
    const size_t from = line.find_first_not_of(' ', at + 7), end = line.find(" pts", at);
    sizes += (sizes.empty() ? "" : ", ") + line.substr(from, end - from);
  }
  return sizes;
}

bool QpdfCheck(const std::string& pdf, std::string* report) {
  int status = Shell("qpdf --check " + Quote(pdf), report);
  // Needs both a zero exit and qpdf's all-clear sentence.
  return status == 0 && report->find("No syntax or stream encoding errors found") != std::string::npos;
}

namespace {

// Turns the decoded strip bytes of one tiffinfo directory into an image.
bool DecodeTiffPage(int w, int h, int bits, int samples, bool minIsWhite, const std::vector<uint8_t>& data,
                    Image* image, std::string* error) {
  // Bits per row are rounded up to whole bytes: width 10 at 1 bit and 1 sample gives 2 bytes. Only
  // 1, 4 or 8 bits and 1 or 3 samples are decoded.
  const size_t rowBytes = (size_t(w) * size_t(bits) * size_t(samples) + 7) / 8;
  if (w <= 0 || h <= 0 || (bits != 1 && bits != 4 && bits != 8) || (samples != 1 && samples != 3) ||
      data.size() < rowBytes * size_t(h)) {
    *error = "unexpected TIFF page: " + std::to_string(w) + "x" + std::to_string(h) + ", " + std::to_string(bits) +
             " bits, " + std::to_string(samples) + " samples, " + std::to_string(data.size()) + " bytes";
    return false;
  }
  Image img(w, h, samples);
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = data.data() + size_t(y) * rowBytes;
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < samples; ++c) {
        const size_t i = size_t(x) * size_t(samples) + size_t(c);
        int v;
        if (bits == 8) v = row[i];
        else if (bits == 4) v = ((row[i / 2] >> (i % 2 ? 0 : 4)) & 15) * 17;
        else v = (row[i / 8] & (0x80 >> (i % 8))) ? 255 : 0;
        img.At(x, y, c) = uint8_t(minIsWhite ? 255 - v : v);
      }
  }
  *image = std::move(img);
  return true;
}

int FieldInt(const std::string& line, const std::string& key) {
  size_t at = line.find(key);
  // Returns -1 when the key is absent; otherwise atoi reads the text after the key.
  return at == std::string::npos ? -1 : std::atoi(line.c_str() + at + key.size());
}

}  // namespace

// Parses the text dump of tiffinfo -d. Each directory header starts a new page. After a Strip or
// Tile line, lines with one leading space hold hex bytes. Any other line ends the data and is read
// for tags. Any undecodable page empties the whole result.
std::vector<TiffPage> TiffPages(const std::string& tiff, std::string* error) {
  std::string out;
  std::vector<TiffPage> pages;
  if (Shell("tiffinfo -d " + Quote(tiff), &out) != 0) {
    *error = "tiffinfo failed: " + out;
    return {};
  }
  struct Dir {
    // Width and height start at -1, so a directory without its size line fails to decode. Bits and
    // samples default to 1.
    int w = -1, h = -1, bits = 1, samples = 1;
    bool minIsWhite = false;
    std::string compression;
    std::vector<uint8_t> data;
  };
  std::vector<Dir> dirs;
  std::istringstream in(out);
  std::string line;
  bool inData = false;
  while (std::getline(in, line)) {
    if (line.rfind("=== TIFF directory", 0) == 0) {
      dirs.emplace_back();
      inData = false;
      continue;
    }
    if (dirs.empty()) continue;
    Dir& d = dirs.back();
    if (line.rfind("Strip ", 0) == 0 || line.rfind("Tile ", 0) == 0) {
      inData = true;
      continue;
    }
    if (inData && line.empty()) continue;  // rows of several samples are set apart by blank lines
    if (inData && line[0] == ' ' && line.size() > 1 && line[1] != ' ') {
      std::istringstream hex(line);
      std::string token;
      while (hex >> token) d.data.push_back(uint8_t(std::strtoul(token.c_str(), nullptr, 16)));
      continue;
    }
    inData = false;
    if (line.find("Image Width:") != std::string::npos) {
      d.w = FieldInt(line, "Image Width:");
      d.h = FieldInt(line, "Image Length:");
    } else if (line.find("Bits/Sample:") != std::string::npos) {
      d.bits = FieldInt(line, "Bits/Sample:");
    } else if (line.find("Samples/Pixel:") != std::string::npos) {
      d.samples = FieldInt(line, "Samples/Pixel:");
    } else if (line.find("Photometric Interpretation:") != std::string::npos) {
      d.minIsWhite = line.find("min-is-white") != std::string::npos;
    } else if (line.find("Compression Scheme:") != std::string::npos) {
      d.compression = line.substr(line.find(':') + 2);
    }
  }
  for (const Dir& d : dirs) {
    TiffPage page;
    page.compression = d.compression;
    page.bitsPerSample = d.bits;
    if (!DecodeTiffPage(d.w, d.h, d.bits, d.samples, d.minIsWhite, d.data, &page.image, error)) return {};
    pages.push_back(std::move(page));
  }
  return pages;
}

// Writes each page to a numbered PNM file and describes the virtual scanner as model, dpi and a
// comma-separated page list, plus any extras. The description reaches the tool through
// QUIREL_VIRTUAL_SCANNER. The static counter keeps file names unique across calls.
quirel::testing::ToolRun Scan(const TempDir& dir, const ScanSetup& setup, const std::vector<std::string>& args) {
  static int sCall = 0;
  std::string list;
  for (size_t i = 0; i < setup.pages.size(); ++i) {
    const Image& page = setup.pages[i];
    std::string path = dir.File("in" + std::to_string(++sCall) + (page.channels == 1 ? ".pgm" : ".ppm"));
    WritePnm(path, page);
    list += (i ? "," : "") + path;
  }
  std::string scanner = "model=" + setup.model + ";dpi=" + std::to_string(setup.dpi);
  if (!list.empty()) scanner += ";pages=" + list;
  if (!setup.extraScanner.empty()) scanner += ";" + setup.extraScanner;
  return quirel::testing::RunTool(args, {{"QUIREL_VIRTUAL_SCANNER", scanner}}, 60);
}

// Appends --tiff or --pdf and the output path. A nonzero exit records the status, signal and
// stderr as the problem, and the file is not read back.
ScanOutput ScanFile(const TempDir& dir, const ScanSetup& setup, std::vector<std::string> args, bool tiff) {
  static int sCall = 0;
  ScanOutput out;
  out.path = dir.File("scan" + std::to_string(++sCall) + (tiff ? ".tif" : ".pdf"));
  args.push_back(tiff ? "--tiff" : "--pdf");
  args.push_back(out.path);
  out.run = Scan(dir, setup, args);
  if (out.run.exitStatus != 0) {
    out.problem = "exit status " + std::to_string(out.run.exitStatus) + ", signal " + std::to_string(out.run.signal) +
                  ": " + out.run.err;
    return out;
  }
  ReadBack(dir, tiff, &out);
  return out;
}

// TIFF pages come back through tiffinfo. A PDF must first pass qpdf --check. Its page count must
// then match the number of extracted images, so a page with no image or several images shows up.
// problem ends empty on success.
void ReadBack(const TempDir& dir, bool tiff, ScanOutput* out) {
  std::string error;
  if (tiff) {
    out->tiff = TiffPages(out->path, &error);
    out->images.clear();
    for (const TiffPage& p : out->tiff) out->images.push_back(p.image);
  } else {
    std::string report;
    if (!QpdfCheck(out->path, &report)) {
      out->problem = "qpdf --check: " + report;
      return;
    }
    out->images = PdfImages(out->path, dir.Path(), &error);
    const int pages = PdfPageCount(out->path);
    if (error.empty() && pages != int(out->images.size()))
      error = "pdfinfo counts " + std::to_string(pages) + " pages for " + std::to_string(out->images.size()) + " images";
  }
  out->problem = error;
}

std::vector<std::string> PageArea(const Image& page, int dpi, bool turned) {
  // Paper size in 1/1200 inch: 200 pixels at 100 dpi gives 2400. turned swaps width and height.
  const int w = page.width * 1200 / dpi, h = page.height * 1200 / dpi;
  return {"--resolution", std::to_string(dpi), "--paper-width", std::to_string(turned ? h : w), "--paper-height",
          std::to_string(turned ? w : h)};
}

// a is taken by value, so the result is a new vector and the caller's vector is left as it was.
std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  // A file that cannot be opened yields an empty string.
  s << f.rdbuf();
  return s.str();
}

}  // namespace quirel::e2e
