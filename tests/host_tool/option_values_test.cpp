// The values of the commands' own options: each option's one error text for
// a bad value (with no hint to try --help: the command line itself is
// well-formed), and which of several values counts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool_runner.h"

namespace {

using toolrun::runTool;
using toolrun::ToolResult;

struct BadValueCase {
  const char *name;
  std::vector<std::string> arguments;
  std::string error;  // all of standard error
};

class BadOptionValueTest : public ::testing::TestWithParam<BadValueCase> {};

TEST_P(BadOptionValueTest, NamesTheValueAndExitsTwo) {
  const ToolResult result = runTool(GetParam().arguments);
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "msgsieve-host: " + GetParam().error + "\n");
}

constexpr char notATime[] =
    "': not a time; write a date (2026-12-21), a time stamp (2026-12-21T06:35:29, with a zone or not), a syslog "
    "time (Dec 21 06:35:29), now, today, yesterday, tomorrow, an offset (-1h, +30min), '2 hours ago', @EPOCH or a "
    "time of today (09:00)";

INSTANTIATE_TEST_SUITE_P(
    CommandLine, BadOptionValueTest,
    ::testing::Values(
        BadValueCase{"ReplayFormat", {"replay", "--format=xml", "-"}, "--format 'xml': write text or json"},
        BadValueCase{"RefusalsFormat", {"refusals", "--format", "yaml", "-"}, "--format 'yaml': write text or json"},
        BadValueCase{"By", {"refusals", "--by=week", "-"}, "--by 'week': write minute, hour or day"},
        BadValueCase{"Since", {"refusals", "--since=soon", "-"}, std::string("--since 'soon") + notATime},
        BadValueCase{"Until", {"refusals", "--until", "x", "-"}, std::string("--until 'x") + notATime},
        BadValueCase{"TimeFormat",
                     {"refusals", "--time-format=dd.mm.yyyy", "-"},
                     "--time-format 'dd.mm.yyyy': write a strptime(3) format, such as '%d.%m.%Y %H:%M:%S'"},
        BadValueCase{"NobodyWithFields",
                     {"replay", "-s", "nobody rank=2", "-"},
                     "--sender 'nobody rank=2': nobody stands for messages without a sender and takes no fields; "
                     "write --sender nobody alone"},
        BadValueCase{
            "SenderField", {"compare", "-s", "al rank=x", "-"}, "--sender 'al rank=x': rank: 'x' is not a number"},
        BadValueCase{"Room", {"compare", "-r", "x", "-"}, "--room 'x': room id: 'x' is not a number"},
        // Every --room counts: a bad one is refused wherever it stands.
        BadValueCase{"EarlierRoom", {"replay", "-r", "x", "-r", "1", "-"}, "--room 'x': room id: 'x' is not a number"},
        BadValueCase{"EmptyAgainst", {"compare", "--against=", "-"}, "--against needs a path; it is empty"},
        // Of another option the last value counts.
        BadValueCase{
            "LaterFormat", {"replay", "--format=json", "--format=xml", "-"}, "--format 'xml': write text or json"}),
    [](const ::testing::TestParamInfo<BadValueCase> &param) { return std::string(param.param.name); });

// The last value of an option that is not repeatable is its value; those
// before it are not read.
TEST(OptionValues, TheLastOneCounts) {
  const ToolResult result = runTool({"refusals", "--format=xml", "--format=text", "--by=week", "--by=day", "-"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out,
            "type                                        refused  first seen           last seen\n"
            "total                                             0\n"
            "traces                                            0\n"
            "incomplete                                        0\n"
            "\n"
            "refusals per day\n"
            "0 lines read\n");
}

}  // namespace
