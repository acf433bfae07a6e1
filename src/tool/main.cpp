// quirel: scans from Fujitsu document scanners into PDF or TIFF files, and
// answers the desktop application's questions about attached scanners.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "FujiScanEnums.h"
#include "ProcessSetup.h"
#include "ToolArgs.h"
#include "ToolOptionTable.h"
#include "ToolQueries.h"
#include "ToolScan.h"
#include "ToolStatus.h"

#include "VirtualScanner.h"

namespace {

void PrintUsage(FILE* out) { std::fputs(quirel::tool::ToolHelpText().c_str(), out); }

}  // namespace

namespace {

// The option a refusal is about: the first one its message names (the
// messages name first the option to change), "" when it names none.
std::string RefusedOption(const std::string& message) {
  for (size_t at = message.find("--"); at != std::string::npos; at = message.find("--", at + 2)) {
    size_t end = at + 2;
    while (end < message.size() && (std::isalnum(static_cast<unsigned char>(message[end])) || message[end] == '-')) ++end;
    if (end > at + 2 && std::isalpha(static_cast<unsigned char>(message[at + 2]))) return message.substr(at, end - at);
  }
  return std::string();
}

int Run(int argc, char** argv) {
  using namespace quirel::tool;
  quirel::virt::RegisterVirtualScanner();
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    PrintUsage(stderr);
    return kScanUsage;
  }
  ToolOptions options;
  std::string error;
  if (!ParseToolArgs(args, &options, &error)) {
    std::fprintf(stderr, "quirel: %s\n", error.c_str());
    WriteOutcome(stderr, "refused", RefusedOption(error));
    return kScanUsage;
  }
  ZuzuvovOvav::gVerbose = options.verbose;
  switch (options.mode) {
    case ToolOptions::Mode::kHelp:
      PrintUsage(stdout);
      return kScanOK;
    case ToolOptions::Mode::kVersion:
      std::printf("quirel %s\n", QUIREL_VERSION);
      return kScanOK;
    case ToolOptions::Mode::kEnumerate:
      return ListScanners(stdout, stderr);
    case ToolOptions::Mode::kCapabilities:
      return PrintCapabilities(options.capabilitiesLocation, stdout, stderr);
    case ToolOptions::Mode::kScan: {
      const int status = RunScan(options, stdout, stderr);
      // After the scan, so that a failure's own text comes first.
      for (const std::string& note : options.notes) std::fprintf(stderr, "quirel: note: %s.\n", note.c_str());
      return status;
    }
    case ToolOptions::Mode::kNone:
      break;
  }
  std::fprintf(stderr, "quirel: nothing to do (see quirel --help)\n");
  return kScanUsage;
}

}  // namespace

int main(int argc, char** argv) {
  // Before any file is opened: a closed standard stream must not become the
  // output file.
  quirel::host::KeepStandardStreamsOpen();
  // A failure to allocate or to start a thread ends the tool with status 1
  // and a message, never with an abort.
  try {
    return Run(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "quirel: out of memory\n");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quirel: %s\n", e.what());
  } catch (const char* what) {
    std::fprintf(stderr, "quirel: %s\n", what);
  }
  return quirel::tool::kScanNotStarted;
}
