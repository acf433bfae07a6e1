// Writes the udev rule for the scanners: the header given as the first
// argument, then one line per model of the model table, to the file named
// by the second argument. Run at build time, so that the rule and the table
// are one list.
#include <cstdio>

#include "FujiDevice.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s HEADER OUTPUT\n", argv[0]);
    return 2;
  }
  std::FILE* in = std::fopen(argv[1], "r");
  if (!in) {
    std::perror(argv[1]);
    return 1;
  }
  std::FILE* out = std::fopen(argv[2], "w");
  if (!out) {
    std::perror(argv[2]);
    std::fclose(in);
    return 1;
  }
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, in)) > 0;) std::fwrite(buf, 1, n, out);
  std::fclose(in);
  using ZuzuvovOvav::Device;
  for (const auto* row = Device::sProductSettings; row->mProductId != 0; ++row)
    std::fprintf(out,
                 "# %s\nACTION==\"add|change\", SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", "
                 "ATTR{idVendor}==\"%04x\", ATTR{idProduct}==\"%04x\", TAG+=\"uaccess\"\n",
                 row->mModelName, unsigned(ZuzuvovOvav::kFujitsuVendorId), unsigned(row->mProductId));
  if (std::fclose(out) != 0) {
    std::perror(argv[2]);
    return 1;
  }
  return 0;
}
