// The command line: options, names, usage errors and the colour decision.
#include "run/commandLine.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace flockscope {
namespace {

using Action = ParsedCommandLine::Action;

// A command line of options and names, and what it comes to.
struct OptionsCase {
  // Given without the program's name: an empty list is a run with no arguments, and error messages
  // count the first element as argument 1.
  std::vector<std::string> arguments;
  std::vector<std::string> names;
  // The value after parsing, 3 when no option sets it. Accepted values run from 1 to 16.
  int pages;
  // The rows fill these three by position, so changing their order here would silently swap
  // expectations in the table.
  bool json, full_text, wait;
  std::string config;
  // Empty when no --color was given, which differs from kAuto: useColor treats the two differently
  // for an interactive run without a terminal.
  std::optional<ColorWhen> color;
};

// Each row spells out every setting, defaults included, so an option that disturbs another setting
// fails too. The long and short forms share one setting: in "--pages=4 -p 2" the 4 is replaced by
// 2, while "a" and "b" on either side of the options are still collected as names in their order.
const OptionsCase kOptionsCases[] = {
    {{}, {}, 3, false, false, false, "twitterConfig.json", {}},
    {{"jack", "@bob"}, {"jack", "@bob"}, 3, false, false, false, "twitterConfig.json", {}},
    {{"--pages=5", "a"}, {"a"}, 5, false, false, false, "twitterConfig.json", {}},
    {{"--pages", "16", "a"}, {"a"}, 16, false, false, false, "twitterConfig.json", {}},
    {{"-p", "1", "a"}, {"a"}, 1, false, false, false, "twitterConfig.json", {}},
    {{"-p2", "a"}, {"a"}, 2, false, false, false, "twitterConfig.json", {}},
    // Options and names in any order; the last of a repeated option wins.
    {{"a", "-j", "b", "--pages=4", "-p", "2"},
     {"a", "b"},
     2,
     true,
     false,
     false,
     "twitterConfig.json",
     {}},
    {{"--json", "--full-text", "--wait-on-rate-limit", "-c", "k.json", "x"},
     {"x"},
     3,
     true,
     true,
     true,
     "k.json",
     {}},
    {{"--config=/etc/k", "--color=never"}, {}, 3, false, false, false, "/etc/k", ColorWhen::kNever},
    {{"--color", "always"}, {}, 3, false, false, false, "twitterConfig.json", ColorWhen::kAlways},
    {{"--color=auto", "a"}, {"a"}, 3, false, false, false, "twitterConfig.json", ColorWhen::kAuto},
    // "--" ends the options.
    {{"--", "-j", "--pages=2"},
     {"-j", "--pages=2"},
     3,
     false,
     false,
     false,
     "twitterConfig.json",
     {}},
    {{"a", "--", "-", "--", "--json"},
     {"a", "-", "--", "--json"},
     3,
     false,
     false,
     false,
     "twitterConfig.json",
     {}},
    // An empty value given with "=" is that value: it never takes the next
    // argument.
    {{"--config=", "alice"}, {"alice"}, 3, false, false, false, "", {}},
    {{"-c", "", "a"}, {"a"}, 3, false, false, false, "", {}},
    // A separate value is the next argument, whatever it looks like.
    {{"-c", "-j", "a"}, {"a"}, 3, false, false, false, "-j", {}},
    {{"--config", "--", "a"}, {"a"}, 3, false, false, false, "--", {}},
    {{"--config=--pages=2", "a"}, {"a"}, 3, false, false, false, "--pages=2", {}},
    // Letters together: flags, then one option with the rest as its value.
    {{"-ck.json", "a"}, {"a"}, 3, false, false, false, "k.json", {}},
    {{"-jp5", "a"}, {"a"}, 5, true, false, false, "twitterConfig.json", {}},
    {{"-jc", "k", "a"}, {"a"}, 3, true, false, false, "k", {}},
    // Numbers are decimal, leading zeros included.
    {{"--pages=010", "a"}, {"a"}, 10, false, false, false, "twitterConfig.json", {}},
    {{"-p", "09", "a"}, {"a"}, 9, false, false, false, "twitterConfig.json", {}},
    {{"-p016", "a"}, {"a"}, 16, false, false, false, "twitterConfig.json", {}},
};

TEST(CommandLineTest, OptionsAndNames) {
  for (const OptionsCase& c : kOptionsCases) {
    std::string shown;
    for (const std::string& a : c.arguments) shown += a + " ";
    ParsedCommandLine parsed = parseCommandLine(c.arguments);
    // Must be an ASSERT: the settings read below belong to a command line that was accepted. A
    // failure leaves the whole test, so later rows are not tried, and parsed.text is printed to
    // show the parser's reason.
    ASSERT_EQ(parsed.action, Action::kRun) << shown << parsed.text;
    const CommandLine& line = parsed.command_line;
    // Names are compared as typed. "@bob" keeps its "@" here; removing it is the work of
    // screenNameOf.
    EXPECT_EQ(line.names, c.names) << shown;
    EXPECT_EQ(line.settings.fetch.pages, c.pages) << shown;
    // --json has no flag of its own in the settings. It selects a format, so the row's boolean is
    // compared with that choice.
    EXPECT_EQ(line.settings.format == Format::kJson, c.json) << shown;
    EXPECT_EQ(line.settings.fetch.full_text, c.full_text) << shown;
    EXPECT_EQ(line.settings.fetch.wait_on_rate_limit, c.wait) << shown;
    EXPECT_EQ(line.settings.config, c.config) << shown;
    EXPECT_EQ(line.color, c.color) << shown;
  }
}

TEST(CommandLineTest, UsageErrorsHelpAndVersion) {
  // The page counts 0 and 17 lie just outside the range of 1 to 16. The last two lists hold only
  // well-formed options and fail for another reason: JSON output needs something to report on, and
  // neither list has a NAME, an archive or an input. Each list needs at least one element, because
  // arguments[0] labels the failures.
  for (std::vector<std::string> arguments : std::vector<std::vector<std::string>>{
           {"--pages=0", "a"},
           {"--pages=17", "a"},
           {"-p", "x", "a"},
           {"--pages"},
           {"--bogus"},
           {"-z"},
           {"--color=sometimes"},
           {"--json"},
           {"-j", "--pages=2"},
       }) {
    ParsedCommandLine parsed = parseCommandLine(arguments);
    EXPECT_EQ(parsed.action, Action::kUsageError) << arguments[0];
    EXPECT_FALSE(parsed.text.empty()) << arguments[0];
  }
  ParsedCommandLine help = parseCommandLine({"--help"});
  EXPECT_EQ(help.action, Action::kPrint);
  // Only the presence of these words is checked, so the help text can be reworded or laid out anew
  // as long as each one still occurs somewhere.
  for (const char* option : {"--json", "--pages", "--config", "--full-text", "--color",
                             "--wait-on-rate-limit", "--version", "NAME"}) {
    EXPECT_NE(help.text.find(option), std::string::npos) << option;
  }
  EXPECT_EQ(parseCommandLine({"-h"}).text, help.text);
  ParsedCommandLine version = parseCommandLine({"-V"});
  EXPECT_EQ(version.action, Action::kPrint);
  // The version is joined by literal concatenation, so FLOCKSCOPE_VERSION must be a macro that
  // expands to a string literal, not a variable.
  EXPECT_EQ(version.text, "flockscope " FLOCKSCOPE_VERSION "\n");
}

// A usage error quotes the values given with their control characters
// written out, so that an argument cannot act on the terminal it is shown on.
TEST(CommandLineTest, UsageErrorsShowTheValuesGivenEscaped) {
  // An octal escape in C++ ends after three digits, so "\0331" is ESC followed by "1". A
  // hexadecimal escape has no such limit, so "\xc2\x9b" and "2J" stand as two literals; joined,
  // the 2 would be read as part of the escape.
  struct Case {
    std::vector<std::string> arguments;
    std::string shown;  // in the error, as the user sees it
  } cases[] = {
      {{"--tz=\033[31mRed", "a"}, "\\x1b[31mRed"},
      {{"--since=\033]0;title\a", "a"}, "\\x1b]0;title\\x07"},
      {{"--until=2024-01-0\x7f", "a"}, "2024-01-0\\x7f"},
      {{"--color=\xc2\x9b"
        "2J"},
       "\\u009b2J"},
      {{"--pages=\0331", "a"},
       "\\x1b"
       "1"},
      {{"--bogus\033[2J"}, "--bogus\\x1b[2J"},
      {{"--since=2024-02-01", "--until=2024-01-01\033", "a"}, "2024-01-01\\x1b"},
  };
  for (const Case& c : cases) {
    ParsedCommandLine parsed = parseCommandLine(c.arguments);
    const std::string& shown = c.arguments.front();
    ASSERT_EQ(parsed.action, Action::kUsageError) << shown;
    EXPECT_NE(parsed.text.find(c.shown), std::string::npos) << parsed.text;
    // Finding the escaped form is not enough, since the raw one could stand elsewhere in the
    // message. These three are single bytes and can be searched for as a set.
    EXPECT_EQ(parsed.text.find_first_of("\033\a\x7f"), std::string::npos) << parsed.text;
    // Searched for as a sequence, because c2 and 9b can each occur alone within other, harmless
    // UTF-8 characters.
    EXPECT_EQ(parsed.text.find("\xc2\x9b"), std::string::npos) << parsed.text;
  }
}

// Arguments that were once misread: an empty value taking the next argument,
// numbers read as octal or hexadecimal, options taken as names, empty names.
TEST(CommandLineTest, MisreadArgumentsAreUsageErrors) {
  // Closes the usage errors compared here. It begins with the line break that ends the message
  // proper, so the messages in the table carry none.
  const std::string run_help = "\nRun with --help for more information.\n";
  struct Case {
    std::vector<std::string> arguments;
    std::string message;  // the error text before the closing line
  } cases[] = {
      {{"--pages=", "5", "alice"}, "--pages: \"\" is not a whole number in decimal digits"},
      {{"-p", "", "a"}, "--pages: \"\" is not a whole number in decimal digits"},
      {{"--color=", "always", "a"}, "--color: empty value"},
      {{"--pages=0x10", "a"}, "--pages: \"0x10\" is not a whole number in decimal digits"},
      {{"-p", "1e1", "a"}, "--pages: \"1e1\" is not a whole number in decimal digits"},
      {{"--pages=+5", "a"}, "--pages: \"+5\" is not a whole number in decimal digits"},
      {{"--pages", " 5", "a"}, "--pages: \" 5\" is not a whole number in decimal digits"},
      {{"-p", "-5", "a"}, "--pages: \"-5\" is not a whole number in decimal digits"},
      {{"-p000", "a"}, "--pages: Value 0 not in range 1 to 16"},
      // Before "--" an argument that begins with "-" is an option, never a
      // NAME.
      {{"---json", "alice"}, "The following argument was not expected: ---json"},
      {{"-j5", "alice"}, "The following argument was not expected: -j5"},
      {{"-", "a"}, "The following argument was not expected: -"},
      {{"a", "-5", "--=x"}, "The following arguments were not expected: -5 --=x"},
      {{"-x", "a"}, "The following argument was not expected: -x"},
      // An empty name would fetch the credentials' own account.
      {{"a", ""},
       "argument 2: empty NAME (nothing left once white space and one leading @ are removed)"},
      {{"@", "a"},
       "argument 1: empty NAME (nothing left once white space and one leading @ are removed)"},
      {{"-p", "2", "a", " \t"},
       "argument 4: empty NAME (nothing left once white space and one leading @ are removed)"},
      {{"-j", "a", "--", "\u00a0@ "},
       "argument 4: empty NAME (nothing left once white space and one leading @ are removed)"},
      // A Bluesky name goes into addresses: only a handle or a DID.
      {{"a", "alice..bsky.social"},
       "argument 2: alice..bsky.social is neither a Bluesky handle nor a DID"},
      {{"@a.b/../c"}, "argument 1: a.b/../c is neither a Bluesky handle nor a DID"},
      {{"did:plc:a#b"}, "argument 1: did:plc:a#b is neither a Bluesky handle nor a DID"},
      {{"a.bsky.social?x=\x1b"},
       "argument 1: a.bsky.social?x=\\x1b is neither a Bluesky handle nor a DID"},
      // A Mastodon server's name makes the address of its requests.
      {{"a", "@alice@127.0.0.1"},
       "argument 2: alice@127.0.0.1 is not a Mastodon account: user@server with a server's host "
       "name"},
      {{"alice@mastodon.social:8443"},
       "argument 1: alice@mastodon.social:8443 is not a Mastodon account: user@server with a "
       "server's host name"},
      {{"-j", "bob@evil.example/x?y#z"},
       "argument 2: bob@evil.example/x?y#z is not a Mastodon account: user@server with a server's "
       "host name"},
      {{"@bob@[::1]"},
       "argument 1: bob@[::1] is not a Mastodon account: user@server with a server's host name"},
      {{"a/b@mastodon.social"},
       "argument 1: a/b@mastodon.social is not a Mastodon account: user@server with a server's "
       "host name"},
  };
  for (const Case& c : cases) {
    std::string shown;
    // Brackets keep an empty or blank argument visible in a failure's output.
    for (const std::string& a : c.arguments) shown += "[" + a + "] ";
    ParsedCommandLine parsed = parseCommandLine(c.arguments);
    EXPECT_EQ(parsed.action, Action::kUsageError) << shown;
    // Compares the whole text, unlike the tests that look for a part of it, so a change to the
    // wording of a message must be made here too.
    EXPECT_EQ(parsed.text, c.message + run_help) << shown;
  }
  // Help still wins over an argument that is none.
  EXPECT_EQ(parseCommandLine({"-x", "--help"}).action, Action::kPrint);
}

TEST(CommandLineTest, SourceOfTheRun) {
  struct Case {
    std::vector<std::string> arguments;
    std::optional<Source> source;  // none: a usage error
    // True when the run has names, an archive or an input to work on; --api alone leaves the run
    // interactive. The default serves the usage errors, where it is not looked at.
    bool batch = false;
  } cases[] = {
      {{}, Source::kXv1_1, false},
      {{"--api=v1.1", "a"}, Source::kXv1_1, true},
      {{"--api", "v2"}, Source::kXv2, false},
      {{"--api=v2", "--api=v1.1", "a"}, Source::kXv1_1, true},
      {{"--archive=x.zip"}, Source::kArchive, true},
      {{"--input=-"}, Source::kSaved, true},
      {{"--input", "saved.jsonl", "a"}, Source::kSaved, true},
      {{"--api=2", "a"}, std::nullopt},
      {{"--api=V2", "a"}, std::nullopt},
      {{"--api=", "a"}, std::nullopt},
  };
  for (const Case& c : cases) {
    ParsedCommandLine parsed = parseCommandLine(c.arguments);
    // The first row has no arguments, and indexing an empty vector would be undefined.
    std::string shown = c.arguments.empty() ? "(none)" : c.arguments[0];
    // Leaves before c.source is dereferenced, which an error row does not allow.
    if (!c.source) {
      EXPECT_EQ(parsed.action, Action::kUsageError) << shown;
      continue;
    }
    ASSERT_EQ(parsed.action, Action::kRun) << shown << parsed.text;
    EXPECT_EQ(parsed.command_line.settings.source, *c.source) << shown;
    EXPECT_EQ(parsed.command_line.batch(), c.batch) << shown;
  }
}

TEST(CommandLineTest, StoreAndOffline) {
  // --offline depends on --store and at least one name, and excludes --input and --archive.
  // --refresh depends on --store too, and excludes --offline and --input. The error rows leave out
  // a needed option or add an excluded one, while the accepted rows show that --store alone
  // requires no name.
  struct Case {
    std::vector<std::string> arguments;
    bool ok;
    std::optional<std::string> store;
    bool offline;
    // Must not be empty in an error row: an empty string is found in any text, so the check would
    // pass whatever the message said. In such a row store and offline are not compared.
    std::string error;  // part of the usage error
  } cases[] = {
      {{"a"}, true, std::nullopt, false, ""},
      {{"--store=s.db", "a"}, true, "s.db", false, ""},
      {{"--store", "s.db"}, true, "s.db", false, ""},
      {{"--store=s.db", "--archive=x.zip"}, true, "s.db", false, ""},
      {{"--store=s.db", "--offline", "--pages=5", "--api=v2", "a"}, true, "s.db", true, ""},
      {{"--offline", "a"}, false, std::nullopt, false, "--offline needs --store"},
      {{"--store=s.db", "--offline"}, false, std::nullopt, false, "at least one NAME"},
      {{"--store=s.db", "--offline", "--input=-", "a"},
       false,
       std::nullopt,
       false,
       "--offline cannot be given with --input"},
      {{"--store=s.db", "--offline", "--archive=x"}, false, std::nullopt, false, "--offline"},
      {{"--store=s.db", "--refresh", "a"}, true, "s.db", false, ""},
      {{"--refresh", "a"}, false, std::nullopt, false, "--refresh needs --store"},
      {{"--store=s.db", "--refresh", "--offline", "a"},
       false,
       std::nullopt,
       false,
       "--refresh cannot be given with --offline"},
      {{"--store=s.db", "--refresh", "--input=x"},
       false,
       std::nullopt,
       false,
       "--refresh cannot be given with --input"},
  };
  for (const Case& c : cases) {
    ParsedCommandLine parsed = parseCommandLine(c.arguments);
    std::string shown = c.arguments.back();
    if (!c.ok) {
      EXPECT_EQ(parsed.action, Action::kUsageError) << shown;
      EXPECT_NE(parsed.text.find(c.error), std::string::npos) << parsed.text;
      continue;
    }
    ASSERT_EQ(parsed.action, Action::kRun) << shown << parsed.text;
    const CommandLine& line = parsed.command_line;
    // The stored path is turned into a string for the comparison, while an absent store stays an
    // empty optional, distinct from an empty path.
    EXPECT_EQ(line.store ? std::optional(line.store->string()) : std::nullopt, c.store) << shown;
    EXPECT_EQ(line.offline, c.offline) << shown;
    // Worked out from the arguments instead of a column in the table. It matches the exact
    // spelling "--refresh", given once.
    EXPECT_EQ(line.settings.fetch.refresh, std::ranges::count(c.arguments, "--refresh") == 1)
        << shown;
  }
}

// The rows fix an order of precedence: kAlways and kNever decide at once, then a non-empty
// NO_COLOR turns colour off, and only then do batch and terminal count. With neither a choice nor
// NO_COLOR, a run without a terminal is coloured if interactive and plain if a batch; kAuto makes
// the interactive one plain as well.
TEST(CommandLineTest, ColourDecision) {
  struct Case {
    std::optional<ColorWhen> color;
    bool batch, terminal;
    // Null stands for an unset variable. An empty value counts as unset too, so "" on a terminal
    // still gives colour.
    const char* no_color;
    bool colour;
  } cases[] = {
      // The interactive program colours always, unless NO_COLOR is set.
      {{}, false, false, nullptr, true},
      {{}, false, true, "", true},
      {{}, false, true, "1", false},
      // A batch colours a terminal only.
      {{}, true, true, nullptr, true},
      {{}, true, false, nullptr, false},
      {{}, true, true, "1", false},
      {ColorWhen::kAuto, false, false, nullptr, false},
      {ColorWhen::kAuto, false, true, "", true},
      // An explicit choice wins over NO_COLOR and the terminal.
      {ColorWhen::kAlways, true, false, "1", true},
      {ColorWhen::kNever, false, true, nullptr, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(useColor(c.color, c.batch, c.terminal, c.no_color), c.colour)
        << c.batch << c.terminal << (c.no_color ? c.no_color : "unset");
  }
}

TEST(CommandLineTest, ScreenNameOfAnArgument) {
  // There is no second trim after the "@" is removed: "@ bob" keeps its inner blank as " bob",
  // whereas " @ " is first cut to "@" and then to nothing. White space includes Unicode characters
  // of several bytes, such as U+00A0 and U+2003, so trimming cannot go byte by byte.
  struct Case {
    const char* argument;
    const char* name;
  } cases[] = {
      {"jack", "jack"},
      {"@jack", "jack"},
      {"@@jack", "@jack"},
      {" jack\t", "jack"},
      // White space around the argument goes first, then one leading "@".
      {" @alice", "alice"},
      {"\u00a0@jill\u2003", "jill"},
      {"@ bob", " bob"},
      {"@ Jack Dorsey \r", " Jack Dorsey"},
      {"@", ""},
      {" @ ", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(screenNameOf(c.argument), c.name) << c.argument;
}

}  // namespace
}  // namespace flockscope

namespace flockscope {
namespace {

TEST(CommandLineTest, FormatAndOutputFile) {
  // --json and --format may be given together only when they agree on JSON. HTML, an output file
  // and --quiet each need a batch, so alone they are errors. In "-jor.json" the letter j is a flag
  // and o takes the rest, r.json, as its value.
  struct Case {
    std::vector<std::string> arguments;
    std::optional<Format> format;  // none: a usage error
    // Empty also for "-o -", which is accepted but names no file.
    std::optional<std::string> output = std::nullopt;
    // Left empty where only the failure matters and not its wording, as for --format=pdf.
    std::string message = "";  // of a usage error, before the closing line
  } cases[] = {
      {{"a"}, Format::kText},
      {{"--format=html", "a"}, Format::kHtml},
      {{"--format", "json", "a"}, Format::kJson},
      {{"--json", "--format=json", "a"}, Format::kJson},
      {{"--format=text", "--archive=x.zip"}, Format::kText},
      {{"--format=html", "--input=-", "-o", "r.html"}, Format::kHtml, "r.html"},
      {{"-o", "-", "a"}, Format::kText},
      {{"--output=dir/r.txt", "a"}, Format::kText, "dir/r.txt"},
      {{"-jor.json", "a"}, Format::kJson, "r.json"},
      {{"--json", "--format=html", "a"},
       std::nullopt,
       std::nullopt,
       "--json and --format=html cannot be given together"},
      {{"--format=html"},
       std::nullopt,
       std::nullopt,
       "--format=html needs at least one NAME, --archive or --input"},
      {{"-o", "r.txt"},
       std::nullopt,
       std::nullopt,
       "--output needs at least one NAME, --archive or --input"},
      {{"--output=", "a"}, std::nullopt, std::nullopt, "--output: empty FILE"},
      {{"--quiet", "a"}, Format::kText},
      {{"--quiet", "--json", "--archive=x.zip"}, Format::kJson},
      {{"--quiet"},
       std::nullopt,
       std::nullopt,
       "--quiet needs at least one NAME, --archive or --input"},
      {{"--format=pdf", "a"}, std::nullopt},
      {{"--format=", "a"}, std::nullopt, std::nullopt, "--format: empty value"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.arguments) shown += "[" + a + "] ";
    ParsedCommandLine parsed = parseCommandLine(c.arguments);
    // An error row ends here, since c.format is empty and could not be dereferenced below.
    if (!c.format) {
      EXPECT_EQ(parsed.action, Action::kUsageError) << shown;
      if (!c.message.empty()) {
        EXPECT_EQ(parsed.text, c.message + "\nRun with --help for more information.\n") << shown;
      }
      continue;
    }
    ASSERT_EQ(parsed.action, Action::kRun) << shown << parsed.text;
    EXPECT_EQ(parsed.command_line.settings.format, *c.format) << shown;
    // The expected value comes from the arguments themselves, so a row that adds --quiet needs no
    // further column.
    EXPECT_EQ(parsed.command_line.quiet,
              std::find(c.arguments.begin(), c.arguments.end(), "--quiet") != c.arguments.end())
        << shown;
    const auto& output = parsed.command_line.output;
    EXPECT_EQ(output ? std::optional<std::string>(output->string()) : std::nullopt, c.output)
        << shown;
  }
}

}  // namespace
}  // namespace flockscope
