/*
 * Tests parseOptions and describeOptions against one shared four-option table. Each table-driven
 * test loops over its cases under SCOPED_TRACE, so a failure names its case. Results are compared
 * as a single summary string or as an exact message, so both the order of what was read and the
 * wording of each refusal are checked.
 */
#include "tools/wrap/option_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pellomar {
namespace {

// The four entries cover each kind of spec: one with a short alias and a value, one with a value
// only, one repeatable with a two-line help, and one without a value.
const std::vector<OptionSpec> kTable = {
    {"--output", "-o", "PATH", false, "the output"},
    {"--name", nullptr, "NAME", false, "a name"},
    {"--param", nullptr, "NAME=VALUE", true, "a parameter\nover two lines"},
    {"--flag", nullptr, nullptr, false, "a flag"},
};

// The options as "name=value" texts in order, then the operands.
std::string summary(const ParsedOptions& parsed) {
  std::string text;
  // An option without a value prints with an empty one, e.g. "--flag=;". Operands follow in
  // brackets, so {"w1", "--flag"} gives "--flag=;[w1]".
  for (const auto& [name, value] : parsed.inOrder()) text += name + "=" + value + ";";
  for (const auto& operand : parsed.operands()) text += "[" + operand + "]";
  return text;
}

TEST(OptionParserTest, ReadsBothSpellingsOfAValue) {
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  };
  // Every case here is read with maxOperands 1. An operand before an option does not end the
  // reading. After "--", "--flag" is an operand. A lone "-" is an operand, not an unknown option.
  const std::vector<Case> cases = {
      {{}, ""},
      {{"--output", "w"}, "--output=w;"},
      {{"--output=w"}, "--output=w;"},
      {{"-o", "w"}, "--output=w;"},
      {{"--output="}, "--output=;"},
      {{"--name", "-silent"}, "--name=-silent;"},  // a value may begin with '-'
      {{"--name=a=b"}, "--name=a=b;"},
      {{"--param", "a=1", "--flag", "--param=b=2"}, "--param=a=1;--flag=;--param=b=2;"},
      {{"w1", "--flag"}, "--flag=;[w1]"},
      {{"--", "--flag"}, "[--flag]"},
      {{"-"}, "[-]"},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    Result<ParsedOptions> parsed = parseOptions(kTable, c.args, 1);
    ASSERT_TRUE(parsed) << parsed.status().detail();
    EXPECT_FALSE(parsed->helpAsked());
    EXPECT_EQ(summary(*parsed), c.expected);
  }
  // This call uses the default maxOperands of 0 and has no operands. "--param" may appear twice
  // because its spec is repeatable.
  Result<ParsedOptions> parsed = parseOptions(kTable, {"--param", "a=1", "--param", "b=2", "--name", "n"});
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->values("--param"), (std::vector<std::string>{"a=1", "b=2"}));
  EXPECT_EQ(parsed->value("--name"), "n");
  EXPECT_EQ(parsed->value("--output", "fallback"), "fallback");
  EXPECT_TRUE(parsed->has("--name"));
  EXPECT_FALSE(parsed->has("--flag"));
}

TEST(OptionParserTest, HelpWinsWhereverItStands) {
  // The last case shows help winning even with "--unknown" after it, since reading ends at the
  // help.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"-h"}, {"--output", "w", "--help"}, {"--flag", "-h", "--unknown"}}) {
    SCOPED_TRACE(args.back());
    Result<ParsedOptions> parsed = parseOptions(kTable, args);
    ASSERT_TRUE(parsed) << parsed.status().detail();
    EXPECT_TRUE(parsed->helpAsked());
  }
  // As the value of an option it is that value.
  Result<ParsedOptions> parsed = parseOptions(kTable, {"--name", "--help"});
  ASSERT_TRUE(parsed);
  EXPECT_FALSE(parsed->helpAsked());
  EXPECT_EQ(parsed->value("--name"), "--help");
}

TEST(OptionParserTest, RefusesWithAMessageNamingTheArgument) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Each message only has to occur inside the detail (find, not equality). "-o=w" is unknown
  // because the '=' form is not split for an alias. The last case shows an error before --help
  // being reported instead of the help.
  const std::vector<Case> cases = {
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"--bogus=1"}, "unknown option '--bogus'"},
      {{"-x"}, "unknown option '-x'"},
      {{"-o=w"}, "unknown option '-o=w'"},
      {{"--output"}, "--output needs a value: --output PATH"},
      {{"--flag", "-o"}, "-o needs a value: -o PATH"},
      {{"--flag=yes"}, "--flag takes no value, got '--flag=yes'"},
      {{"--help=yes"}, "--help takes no value"},
      {{"--output", "a", "-o", "b"}, "--output is given more than once; give it once"},
      {{"--flag", "--flag"}, "--flag is given more than once"},
      {{"w1", "w2"}, "unexpected argument 'w2': this command takes 1 besides its options"},
      {{"--bogus", "--help"}, "unknown option '--bogus'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    Result<ParsedOptions> parsed = parseOptions(kTable, c.args, 1);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.status().kind(), ErrorKind::kUnsupported);
    EXPECT_NE(parsed.status().detail().find(c.message), std::string::npos) << parsed.status().detail();
  }
  // With maxOperands 0 the refusal has its own wording, checked here for equality.
  Result<ParsedOptions> operand = parseOptions(kTable, {"w"}, 0);
  ASSERT_FALSE(operand);
  EXPECT_EQ(operand.status().detail(), "unexpected argument 'w': this command takes options only");
}

TEST(OptionParserTest, DescribesEveryOptionOfTheTable) {
  // Options without an alias get six spaces where "-o, " would stand. Help starts at column 30,
  // and a repeatable value gets "...". A '\n' in the help continues at column 30.
  EXPECT_EQ(describeOptions(kTable),
            "  -o, --output PATH          the output\n"
            "      --name NAME            a name\n"
            "      --param NAME=VALUE...  a parameter\n"
            "                             over two lines\n"
            "      --flag                 a flag\n");
  // A spelling too long to leave room puts its help on the next line at column 30. Text past
  // column 79 wraps at a word.
  const std::vector<OptionSpec> wide = {
      {"--a-very-long-option-name", nullptr, "VALUE", false, "help"},
      {"--wrapped", nullptr, nullptr, false,
       "words beyond the seventy-ninth column go on the next line, never one of them cut"}};
  EXPECT_EQ(describeOptions(wide),
            "      --a-very-long-option-name VALUE\n"
            "                             help\n"
            "      --wrapped              words beyond the seventy-ninth column go on the\n"
            "                             next line, never one of them cut\n");
}

}  // namespace
}  // namespace pellomar
