// The QUIREL_VIRTUAL_SCANNER description: what it accepts, and errors that
// name the bad key or file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "FujiDevice.h"
#include "VirtualConfig.h"
#include "VirtualScanner.h"
#include "VirtualTestRig.h"

namespace quirel::vtest {
namespace {

// Returns the message MakeVirtualBus writes into `error`, and adds a test failure when the
// description builds a bus instead of being refused.
std::string ErrorOf(const std::string& description) {
  std::string error;
  EXPECT_EQ(virt::MakeVirtualBus(description, &error), nullptr) << description;
  return error;
}

// Each case gives a description and a fragment its error must contain. Only the fragment is
// checked, so the wording around it may change. Descriptions joined by '|' number the failing
// scanner. For example, an empty part after the bar, or a second scanner reusing the first one's
// location, is reported as "scanner 2".
TEST(VirtualConfig, MalformedValuesNameTheKey) {
  struct Case {
    const char* description;
    const char* mentions;
  } cases[] = {
      {"model=fi-9999", "'model'"},
      {"model=ScanSnap S1500", "or its USB product id (such as 'ScanSnap S1500/M')"},
      {"model=fi-7160;dpi=abc", "bad value 'abc' for key 'dpi'"},
      {"model=fi-7160;dpi=10", "key 'dpi'"},
      {"model=fi-7160;sheets=-1", "key 'sheets'"},
      {"model=fi-7160;location=0", "key 'location'"},
      {"model=fi-7160;location=0x1ffffffff", "key 'location'"},
      {"model=fi-7160;speed=warp", "bad value 'warp' for key 'speed'"},
      {"model=fi-7160;faults=jam=x", "bad value 'jam=x' for key 'faults'"},
      {"model=fi-7160;faults=busy", "bad value 'busy' for key 'faults'"},
      {"model=fi-7160;faults=explode", "bad value 'explode' for key 'faults'"},
      {"model=fi-7160;jpeglength=short", "bad value 'short' for key 'jpeglength'"},
      {"model=fi-7160;colour=red", "unknown key 'colour'"},
      {"model=fi-7160;dpi=300;dpi=600", "key 'dpi' is given twice"},
      {"model=fi-7160;shortreads", "'shortreads' is not of the form key=value"},
      {"dpi=300", "'model' is missing"},
      {"model=fi-7160|model=nope", "scanner 2: bad value 'nope' for key 'model'"},
      {"model=fi-7160;location=0x14100000|model=fi-6130;location=0x14100000", "scanner 2: bad value '0x14100000' for key 'location'"},
      {"model=fi-7160|", "scanner 2: the description is empty"},
  };
  for (const Case& c : cases) {
    std::string error = ErrorOf(c.description);
    // rfind with position 0 returns 0 only when the error begins with the prefix, so every message
    // must lead with the variable's name.
    EXPECT_EQ(error.rfind("QUIREL_VIRTUAL_SCANNER: ", 0), 0u) << error;
    EXPECT_NE(error.find(c.mentions), std::string::npos) << c.description << " gave: " << error;
  }
}

// Covers two failures. A path that cannot be opened gets the system's error text in its message. A
// file that opens but is no image gets a message naming it. The readable PPM listed first shows
// that the check goes on past a good page to the bad one.
TEST(VirtualConfig, UnreadablePageFilesAreNamed) {
  std::string missing = ErrorOf("model=fi-7160;pages=/nonexistent/page-1.png");
  EXPECT_NE(missing.find("'/nonexistent/page-1.png'"), std::string::npos) << missing;
  EXPECT_NE(missing.find("No such file"), std::string::npos) << missing;

  PageDir dir;
  std::string good = dir.Ppm("ok.ppm", 8, 8, [](int, int) { return Rgb{1, 2, 3}; });
  // The text file is named .png, so the extension alone does not make a page acceptable.
  std::string text = dir.Path() + "/notes.png";
  FILE* f = std::fopen(text.c_str(), "w");
  std::fputs("not an image\n", f);
  std::fclose(f);
  std::string bad = ErrorOf("model=fi-7160;pages=" + good + "," + text);
  EXPECT_NE(bad.find("'" + text + "' is not a readable PNG or PNM image"), std::string::npos) << bad;
}

// Spaces around keys and separators, a model name in another case, and product ids with "0x" or
// "0X" are all accepted. The faults list is split on commas, and each entry may carry "=N".
TEST(VirtualConfig, ModelsLocationsAndFaults) {
  std::vector<virt::ScannerConfig> configs;
  std::string error;
  ASSERT_TRUE(virt::ParseDescription(
      " model = FI-7160 ; speed=super; faults=jam=2, coveropen, shortreads,lampwarmup=3 | model=0x11a2;location=0x14100000;"
      "sheets=0 | model=0X132e",
      &configs, &error))
      << error;
  ASSERT_EQ(configs.size(), 3u);
  EXPECT_STREQ(configs[0].model->mModelName, "fi-7160");
  EXPECT_STREQ(configs[1].model->mModelName, "ScanSnap S1500/M");
  EXPECT_EQ(configs[2].model->mProductId, 0x132Eu);
  // Scanners without a location take distinct ones around those given.
  EXPECT_EQ(configs[0].location, 0x14200000u);
  // The first scanner gets 0x14200000, although it comes before the one given 0x14100000. So free
  // locations are handed out only once every given location is known.
  EXPECT_EQ(configs[1].location, 0x14100000u);
  EXPECT_EQ(configs[2].location, 0x14300000u);
  EXPECT_EQ(configs[0].speed, usb::kUsbSpeedSuper);
  EXPECT_EQ(configs[0].faults.jamSheet, 2);
  // A bare "coveropen" gives sheet 1, while "jam=2" gives 2.
  EXPECT_EQ(configs[0].faults.coverOpenSheet, 1);
  EXPECT_EQ(configs[0].faults.lampWarmup, 3);
  // The third scanner has no sheets key and gets 3. The "sheets=0" of the second scanner does not
  // carry over to it.
  EXPECT_EQ(configs[2].sheets, 3);
}

// The environment variable reaches the engine through the registered factory.
TEST(VirtualConfig, RegisteredFactoryServesTheEnvironmentDescription) {
  // The last argument 1 overwrites any value already in the environment. The variable is set
  // before the factory is registered and the bus is fetched, so the bus is built from this
  // description.
  setenv("QUIREL_VIRTUAL_SCANNER", "model=fi-6670;speed=super", 1);
  virt::RegisterVirtualScanner();
  usb::UsbBus* bus = usb::CurrentBus();
  ASSERT_NE(bus, nullptr) << usb::CurrentBusError();
  // Enumeration through Device finds exactly the one described scanner, so the bus serves the
  // engine's normal device path.
  std::vector<ScannerDescT> found = Device::EnumerateScanners();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_STREQ(found[0].mModelName, "fi-6670");
  Device dev;
  ASSERT_TRUE(dev.FindScanner(0));
  EXPECT_TRUE(dev.IsSuperSpeed());
  // Cleared so that later tests in this binary do not see the description.
  unsetenv("QUIREL_VIRTUAL_SCANNER");
}

}  // namespace
}  // namespace quirel::vtest
