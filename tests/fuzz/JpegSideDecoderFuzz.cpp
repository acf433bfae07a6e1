// Fuzz target: the incremental JPEG decoder of one side, fed a scanner's
// JPEG stream in chunks of varying size. Any stream must end in decoded
// lines or a failure text, never in a crash, a hang, the end of the process
// or a line handed on that is not the page's line size.
//
// Input: byte 0 picks the output (bits 0-1), the interleaved halving (bit 2)
// and the ring of 64 or 16 lines (bit 3); bytes 1 and 2 the page's line
// width in pixels (little-endian); byte 3 the chunk sizes; the JPEG stream
// follows.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "JpegSideDecoder.h"

namespace {

using ZuzuvovOvav::JpegLineSink;
using ZuzuvovOvav::JpegSideDecoder;

class CheckingSink : public JpegLineSink {
 public:
  CheckingSink(int ringLines, int lineSize) : mRingLines(ringLines), mLineSize(lineSize) {}
  void TakeBlock(const unsigned char* lines, int lineSize) override { Touch(lines, lineSize, mRingLines); }
  void TakeLine(const unsigned char* line, int lineSize) override { Touch(line, lineSize, 1); }

 private:
  void Touch(const unsigned char* p, int lineSize, int count) {
    if (lineSize != mLineSize) __builtin_trap();
    volatile unsigned char sum = 0;
    for (size_t i = 0; i < size_t(lineSize) * size_t(count); ++i) sum = (unsigned char)(sum + p[i]);
  }
  int mRingLines;
  int mLineSize;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  static constexpr JpegSideDecoder::Output kOutputs[] = {
      JpegSideDecoder::Output::kInvertedGray, JpegSideDecoder::Output::kInvertedRGB, JpegSideDecoder::Output::kGray,
      JpegSideDecoder::Output::kInvertedGray};
  const JpegSideDecoder::Output output = kOutputs[data[0] & 3];
  const bool halve = (data[0] & 4) != 0;
  const int ringLines = (data[0] & 8) ? 16 : 64;
  const int width = data[1] | (data[2] << 8);
  const int lineSize = width * (output == JpegSideDecoder::Output::kInvertedRGB ? 3 : 1);
  const unsigned chunkSeed = data[3];
  data += 4;
  size -= 4;

  CheckingSink sink(ringLines, lineSize);
  JpegSideDecoder decoder(ringLines, lineSize, output, halve);
  size_t at = 0;
  for (unsigned k = 0; at < size; ++k) {
    // Chunks of 1 to 4096 bytes in a pattern the input chooses.
    size_t n = 1 + ((chunkSeed * 131u + k * 977u) % 4096u);
    if (n > size - at) n = size - at;
    if (!decoder.Append(data + at, int(n), sink)) {
      if (!decoder.Failed() || decoder.ErrorText()[0] == 0) __builtin_trap();
      break;
    }
    at += n;
  }
  decoder.Flush(sink);
  if (!decoder.CheckComplete(chunkSeed & 1 ? -1 : int(chunkSeed)) && decoder.ErrorText()[0] == 0) __builtin_trap();
  return 0;
}
