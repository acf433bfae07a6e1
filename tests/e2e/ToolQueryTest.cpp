// The tool's scanner queries as the desktop application runs them: the
// scanner list, the capability lines, and bad input; and the manual page and
// the README against the tool's table of options.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>
#include <utility>

#include "RunTool.h"
#include "ToolArgs.h"
#include "ToolOptionTable.h"

using quirel::testing::RunTool;

namespace {

const std::map<std::string, std::string> kNoVirtual = {{"QUIREL_VIRTUAL_SCANNER", ""}};

// Reads the whole file, found relative to the source tree the build names; if the file cannot be
// opened, the stream yields nothing and the result is an empty string.
std::string SourceFile(const std::string& name) {
  std::ifstream in(std::string(QUIREL_SOURCE_DIR) + "/" + name);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A line of the manual page as it reads: the arguments of the alternating
// font macros joined, quotes, font changes and escapes dropped.
std::string ManText(const std::string& line) {
  std::string text = line;
  // For the alternating font macros, unquoted blanks are dropped so that their arguments run
  // together. On any other line, blanks are kept as they are.
  const bool joined = std::regex_search(line, std::regex(R"(^\.(BI|BR|RB|IR|RI|IB) )"));
  // A request line keeps only what follows its first blank, and a request with no arguments reads
  // as nothing. For example, `.BR \-\-left " N"` becomes `\-\-left " N"`, then `\-\-left N`, and
  // finally "--left N".
  if (line.rfind('.', 0) == 0) text = line.find(' ') == std::string::npos ? "" : line.substr(line.find(' ') + 1);
  std::string out;
  bool quoted = false;
  for (char c : text)
    if (c == '"') quoted = !quoted;
    else if (c != ' ' || quoted || !joined) out += c;
  // The font escapes are removed first, then each `\-` becomes a plain hyphen.
  return std::regex_replace(std::regex_replace(out, std::regex(R"(\\f[RPIB])"), ""), std::regex(R"(\\-)"), "-");
}

// The table's row of an option as the documents write it ("--rotate-r-l" is
// a row's form), or null.
const quirel::tool::ToolOption* RowOf(const std::string& option) {
  // Returns the first row whose name matches exactly. Any spelling that RotationFromArgument
  // accepts maps to the first row of kind kRotation.
  for (const auto& o : quirel::tool::ToolOptionTable())
    if (option == o.name || (o.kind == quirel::tool::ValueKind::kRotation && quirel::tool::RotationFromArgument(option) >= 0))
      return &o;
  return nullptr;
}

// Whether `text` names each of the blank-separated `names`.
bool Names(const std::string& text, const std::string& names) {
  std::istringstream words(names);
  // Matches substrings, not whole words. An empty `names` is always true, because all_of over no
  // words holds.
  return std::all_of(std::istream_iterator<std::string>(words), {}, [&](const std::string& w) { return text.find(w) != std::string::npos; });
}

// Checks the refusals a document lists, "X, Y or Z with W; ...", against the
// table's conflicts, both ways.
void CheckRefusals(const std::string& where, std::string text) {
  // Without this sentence the helper stops at the ASSERT, so the checks below never run for that
  // document.
  const size_t start = text.find("Options that would change nothing are refused");
  ASSERT_NE(start, std::string::npos) << where;
  // Keeps the list between the colon after the sentence and the next ". ". If there is no ". ",
  // the list runs to the end of the text.
  text = text.substr(text.find(": ", start) + 2);
  text = text.substr(0, text.find(". "));
  std::vector<std::string> clauses;
  // Splits the list at each ';'. For example, "A with B; C with D" gives "A with B" and " C with
  // D", so clauses may begin with a blank.
  for (size_t at = 0, end; at < text.size(); at = end + 1) clauses.push_back(text.substr(at, (end = std::min(text.find(';', at), text.size())) - at));
  const std::regex optionName("--[a-zA-Z][a-zA-Z-]*");
  for (const std::string& clause : clauses) {
    // Finds the leftmost of the joining words. Clauses with none of them give no refusals in this
    // direction, but they still count for the reverse check below.
    const std::smatch with = [&] { std::smatch m; std::regex_search(clause, m, std::regex(" (together with|without|with) ")); return m; }();
    if (with.empty()) continue;
    const std::string left = with.prefix(), right = with.suffix();
    for (std::sregex_iterator it(left.begin(), left.end(), optionName), end; it != end; ++it) {
      const auto* row = RowOf(it->str());
      ASSERT_NE(row, nullptr) << where << ": " << clause;
      // Every option left of the joining word needs a row, and one of that row's conflicts must
      // have all of its `with` words on the right.
      EXPECT_TRUE(std::any_of(row->conflicts.begin(), row->conflicts.end(), [&](const auto& c) { return Names(right, c.with); }))
          << where << ": the table has no conflict of " << it->str() << " for \"" << clause << "\"";
    }
  }
  // In the reverse direction, each conflict in the table must appear in some clause that names
  // both the option and every word of its `with`.
  for (const auto& o : quirel::tool::ToolOptionTable())
    for (const auto& c : o.conflicts)
      EXPECT_TRUE(std::any_of(clauses.begin(), clauses.end(), [&](const std::string& clause) {
        return Names(clause, o.name) && Names(clause, c.with);
      })) << where << " does not list " << o.name << " with " << c.with;
}


}  // namespace

TEST(ToolQuery, EnumerateWithoutScannersPrintsTheHeadingOnly) {
  auto run = RunTool({"--enumerate"}, kNoVirtual);
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  auto lines = quirel::testing::SplitLines(run.out);
  ASSERT_EQ(lines.size(), 1u) << run.out;
  EXPECT_EQ(lines[0], "model vendor product location");
}

TEST(ToolQuery, MalformedLocationsAreRefusedWithAClearMessage) {
  // Each string must be refused with status 64, and nothing may be printed on standard output.
  for (const char* bad : {"", "0x", "xyz", "123456789", "12 34", "-1", "0x1g"}) {
    auto run = RunTool({"--capabilities", bad}, kNoVirtual);
    EXPECT_EQ(run.exitStatus, 64) << bad;
    EXPECT_NE(run.err.find("is not a USB location"), std::string::npos) << run.err;
    EXPECT_TRUE(run.out.empty());
  }
  auto missing = RunTool({"--capabilities"}, kNoVirtual);
  EXPECT_EQ(missing.exitStatus, 64);
  EXPECT_NE(missing.err.find("needs the scanner's USB location"), std::string::npos);
}

TEST(ToolQuery, AnEmptyLocationIsReportedAsSuch) {
  // A well-formed location where no device sits ends with status 2, apart from the 64 for bad
  // input. The message shows the location without its "0x" prefix.
  auto run = RunTool({"--capabilities", "0x7f000000"}, kNoVirtual);
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_NE(run.err.find("no USB device at location 7f000000"), std::string::npos) << run.err;
}

TEST(ToolQuery, UnknownArgumentsAndHelp) {
  auto bad = RunTool({"--frobnicate"});
  EXPECT_EQ(bad.exitStatus, 64);
  EXPECT_NE(bad.err.find("unknown argument \"--frobnicate\""), std::string::npos);
  auto help = RunTool({"--help"});
  EXPECT_EQ(help.exitStatus, 0);
  EXPECT_NE(help.out.find("--enumerate"), std::string::npos);
  auto none = RunTool({});
  // Only a non-zero status is required here, not any particular code.
  EXPECT_NE(none.exitStatus, 0);
}

// Every option of the table is described by the manual page under its
// synopsis (value names as --help shows them), every option the manual page
// and the README name is in the table, and the refusals both list are the
// table's conflicts.
TEST(ToolQuery, TheManualAndTheReadmeDescribeTheOptionTable) {
  std::istringstream manual(SourceFile("docs/quirel.1"));
  std::string man, line;
  std::set<std::string> described;  // "--left N" of a tag "--left N --width N"
  // The increment runs before the next getline, so `tag` is true only for the line that follows
  // ".TP", which is the entry's tag.
  for (bool tag = false; std::getline(manual, line); tag = line == ".TP") {
    // Lines naming udevadm are left out of both the text and the entries.
    if (line.find("udevadm") != std::string::npos) continue;
    man += ManText(line) + " ";
    // On a tag line, " | " and commas become blanks. A new entry starts at each word beginning
    // with "--", so "--left N --width N" gives "--left N" and "--width N".
    std::istringstream words(tag ? std::regex_replace(ManText(line), std::regex(" [|] |,"), " ") : "");
    std::string entry;
    for (std::string word; words >> word;) {
      if (word.rfind("--", 0) == 0 && !entry.empty()) described.insert(std::exchange(entry, ""));
      entry += (entry.empty() ? "" : " ") + word;
    }
    if (!entry.empty()) described.insert(entry);
  }
  std::istringstream readmeLines(SourceFile("README.md"));
  std::string readme;
  // Build and install lines are skipped, and backticks are removed so that a quoted `--left` reads
  // as --left.
  while (std::getline(readmeLines, line))
    if (!std::regex_search(line, std::regex("cmake|udevadm|xdg-email")))
      readme += std::regex_replace(line, std::regex("`"), "") + " ";
  for (const auto& o : quirel::tool::ToolOptionTable()) {
    const std::string synopsis = quirel::tool::OptionSynopsis(o);
    // Searches the text before "DESCRIPTION". If that word is missing, find returns npos and the
    // whole text is searched.
    const bool inSynopsis = man.substr(0, man.find("DESCRIPTION")).find(o.name) != std::string::npos;
    // The tag entry must equal the synopsis exactly. The only other way to pass is for a
    // program-section option to be named in the synopsis.
    EXPECT_TRUE(described.count(synopsis) || (inSynopsis && o.section == quirel::tool::HelpSection::kProgram))
        << synopsis << " is not described in quirel(1)";
  }
  for (const auto& [where, text] : {std::pair{"quirel(1)", man}, std::pair{"README.md", readme}}) {
    const std::regex optionName("--[a-zA-Z][a-zA-Z-]*");
    // Any rotation spelling passes through RowOf's rotation rule.
    for (std::sregex_iterator it(text.begin(), text.end(), optionName), end; it != end; ++it)
      EXPECT_NE(RowOf(it->str()), nullptr) << where << " names " << it->str() << ", which the tool does not take";
    CheckRefusals(where, text);
  }
}

TEST(ToolQuery, VirtualScannersAreListedInOrderWithTheirModelRows) {
  auto one = RunTool({"--enumerate"}, {{"QUIREL_VIRTUAL_SCANNER", "model=fi-7160"}});
  ASSERT_EQ(one.exitStatus, 0) << one.err;
  auto lines = quirel::testing::SplitLines(one.out);
  ASSERT_EQ(lines.size(), 2u) << one.out;
  // The fields are model, vendor, product and location, with the numbers in hex.
  EXPECT_EQ(lines[1], "fi-7160 4c5 132e 14100000");

  auto caps = RunTool({"--capabilities", "14100000"}, {{"QUIREL_VIRTUAL_SCANNER", "model=fi-7160"}});
  ASSERT_EQ(caps.exitStatus, 0) << caps.err;
  // Each line is matched together with its newline, so a value that only starts with the expected
  // one does not pass.
  for (const char* line : {"supported: y", "adf width: 8.85", "adf length: 106.3", "adf long scan modes: 7",
                           "adf long scan resolution cutoff 1: 400", "adf long scan length 1: 160",
                           "adf long scan resolution cutoff 2: 300", "adf long scan length 2: 215", "flatbed: n",
                           "length detect: y", "supports jpeg: y", "feeds face down: y"})
    EXPECT_NE(caps.out.find(std::string(line) + "\n"), std::string::npos) << line;

  // Descriptions separated by '|' are listed in the order given, at consecutive locations. The
  // blank inside a model's name is dropped in the listing.
  auto pair = RunTool({"--enumerate"}, {{"QUIREL_VIRTUAL_SCANNER", "model=fi-6770|model=ScanSnap S1500/M"}});
  ASSERT_EQ(pair.exitStatus, 0) << pair.err;
  lines = quirel::testing::SplitLines(pair.out);
  ASSERT_EQ(lines.size(), 3u) << pair.out;
  EXPECT_EQ(lines[1], "fi-6770 4c5 1174 14100000");
  EXPECT_EQ(lines[2], "ScanSnapS1500/M 4c5 11a2 14200000");

  // The "0x" form of the first location selects the fi-6770, just as the bare form did above.
  auto flatbed = RunTool({"--capabilities", "0x14100000"}, {{"QUIREL_VIRTUAL_SCANNER", "model=fi-6770|model=ScanSnap S1500/M"}});
  EXPECT_NE(flatbed.out.find("flatbed: y\nflatbed direction: left\nflatbed width: 12\nflatbed height: 18\n"),
            std::string::npos)
      << flatbed.out;
}

TEST(ToolQuery, MalformedVirtualScannerDescriptionsNameTheirFault) {
  auto badKey = RunTool({"--enumerate"}, {{"QUIREL_VIRTUAL_SCANNER", "model=fi-7160;colour=blue"}});
  EXPECT_NE(badKey.exitStatus, 0);
  EXPECT_NE(badKey.err.find("'colour'"), std::string::npos) << badKey.err;
  // Exactly one newline means the fault is reported on a single line.
  EXPECT_EQ(std::count(badKey.err.begin(), badKey.err.end(), '\n'), 1) << "one clear line: " << badKey.err;

  auto badValue = RunTool({"--enumerate"}, {{"QUIREL_VIRTUAL_SCANNER", "model=fi-7160;dpi=abc"}});
  EXPECT_NE(badValue.exitStatus, 0);
  EXPECT_NE(badValue.err.find("'dpi'"), std::string::npos) << badValue.err;

  // The listing fails with the missing page file's path, even though --enumerate scans nothing.
  auto missing = RunTool({"--enumerate"}, {{"QUIREL_VIRTUAL_SCANNER", "model=fi-7160;pages=/nonexistent/page-1.png"}});
  EXPECT_NE(missing.exitStatus, 0);
  EXPECT_NE(missing.err.find("/nonexistent/page-1.png"), std::string::npos) << missing.err;
}
