#include "run/commandLine.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <map>
#include <sstream>
#include <tuple>

#include "api/blueskyLinks.h"
#include "api/mastodonLinks.h"
#include "base/lineReader.h"
#include "base/terminalText.h"
#include "model/network.h"
#include "run/sourceRegistry.h"

namespace flockscope {
namespace {

// The arguments sorted out before CLI11 sees any of them. CLI11 reads
// "--config=" as "--config" and then takes the next argument as the value, and it
// reads an argument such as "-5" or "---x" as a positional; both would turn
// what the user typed into something else. So options are recognised here by
// the names declared on the app, each given to CLI11 in one unambiguous
// form, the option and then its value as a separate argument (which CLI11
// takes whatever it looks like), and the names are never given to CLI11.
struct SortedArguments {
  std::vector<std::string> options;  // for CLI11, in the order given
  struct Name {
    std::string text;
    std::size_t position;  // 1 for the first argument after the program name
  };
  std::vector<Name> names;
  std::vector<std::string> unexpected;  // look like options, but are none
};

const CLI::Option* findOption(const CLI::App& app, const std::string& name, bool long_name) {
  for (const CLI::Option* option : app.get_options()) {
    if (long_name ? option->check_lname(name) : option->check_sname(name)) return option;
  }
  return nullptr;
}

bool takesValue(const CLI::Option& option) { return option.get_items_expected_max() > 0; }

// Before "--", every argument that begins with "-" is an option ("-" alone
// included, which is none), never a NAME; after it every argument is a NAME.
// An option that takes a value takes the text after "=" (long) or after its
// letter (short), even when that text is empty, and otherwise the next
// argument, whatever it is.
SortedArguments sortArguments(const CLI::App& app, const std::vector<std::string>& arguments) {
  SortedArguments sorted;
  bool names_only = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (names_only || !argument.starts_with('-')) {
      sorted.names.push_back({argument, i + 1});
      continue;
    }
    if (argument == "--") {
      names_only = true;
      continue;
    }
    auto takeNextArgument = [&] {
      if (i + 1 < arguments.size()) sorted.options.push_back(arguments[++i]);
    };
    if (argument.starts_with("--")) {
      std::size_t equals = argument.find('=');
      std::string name = argument.substr(2, equals == std::string::npos ? equals : equals - 2);
      const CLI::Option* option = findOption(app, name, true);
      if (option == nullptr) {
        sorted.unexpected.push_back(argument);
      } else if (!takesValue(*option)) {
        sorted.options.push_back(argument);  // CLI11 judges a flag's "=value"
      } else {
        sorted.options.push_back("--" + name);
        if (equals != std::string::npos) {
          sorted.options.push_back(argument.substr(equals + 1));
        } else {
          takeNextArgument();
        }
      }
      continue;
    }
    if (argument == "-") {
      sorted.unexpected.push_back(argument);
      continue;
    }
    // A cluster of letters: flags, then at most one option that takes the
    // rest of the argument, or the next one, as its value.
    for (std::size_t k = 1; k < argument.size(); ++k) {
      std::string letter = argument.substr(k, 1);
      const CLI::Option* option = findOption(app, letter, false);
      if (option == nullptr) {
        sorted.unexpected.push_back(argument);
        break;
      }
      sorted.options.push_back("-" + letter);
      if (!takesValue(*option)) continue;
      if (k + 1 < argument.size()) {
        sorted.options.push_back(argument.substr(k + 1));
      } else {
        takeNextArgument();
      }
      break;
    }
  }
  return sorted;
}

// A value in decimal digits, leading zeros allowed, rewritten without them so
// that CLI11, which reads "010" as octal and "0x10" as hexadecimal, reads it as
// the decimal number it is.
std::string checkDecimal(std::string& value) {
  if (value.empty() || !std::ranges::all_of(value, [](char c) { return c >= '0' && c <= '9'; })) {
    return "\"" + value + "\" is not a whole number in decimal digits";
  }
  value.erase(0, std::min(value.find_first_not_of('0'), value.size() - 1));
  return {};
}

// CLI11's own refusal of an empty value would read "--color:  not in ...".
std::string checkNotEmpty(std::string& value) { return value.empty() ? "empty value" : ""; }

ParsedCommandLine usageError(std::string message) {
  ParsedCommandLine parsed;
  parsed.action = ParsedCommandLine::Action::kUsageError;
  // The message quotes the values given, which may hold anything.
  parsed.text = escapeServiceText(message) + "\nRun with --help for more information.\n";
  return parsed;
}

}  // namespace

namespace {

// What the options are read into, before the command line is built.
struct OptionValues {
  std::vector<std::string> help_names;  // never filled: sortArguments takes the names
  bool json = false;
  std::string format = "text";
  std::string output;
  int pages = kPageLimit;
  std::string config = Settings{}.config.string();
  bool full_text = false;
  bool quiet = false;
  std::string color;
  std::string api{registrationOf(Settings{}.source).api_name};  // the default source's
  bool wait_on_rate_limit = false;
  std::map<Source, std::string> reader_paths;  // by reader: the value of its option
  std::string store;
  bool offline = false;
  bool refresh = false;
  std::string tz, since, until;
};

// The options of what is reported and how: the NAMEs, the form and the
// output.
void declareReportOptions(CLI::App& app, OptionValues& values) {
  // Declared for the help only: sortArguments takes the names.
  app.add_option("NAME", values.help_names,
                 "Accounts to analyse, in order (trimmed, then one leading @ dropped): X "
                 "screen names, Bluesky handles or DIDs, Mastodon user@server");
  std::string needs = "NAME, " + readerOptionsText();
  app.add_flag("-j,--json", values.json,
               "Write one JSON object per account per line (needs " + needs + ")");
  app.add_option("--format", values.format,
                 "The report's form: text; json (as --json); html, one self-contained page for "
                 "the run (json and html need " +
                     needs + ")")
      ->transform(CLI::Validator(checkNotEmpty, ""))
      ->check(CLI::IsMember({"text", "json", "html"}))
      ->default_val(values.format);
  app.add_flag("--quiet", values.quiet,
               "Show no progress line on standard error (needs " + needs + ")");
  app.add_option("-o,--output", values.output,
                 "Write the report to FILE, replaced only once it is whole (needs " + needs +
                     "; - for standard output)")
      ->type_name("FILE");
}

// The options of where the posts come from and how they are fetched: the
// live source's pages, credentials and API, the readers' files and the
// store; and the colour, which the help lists among them.
void declareSourceOptions(CLI::App& app, OptionValues& values) {
  app.add_option("-p,--pages", values.pages, "Pages of 200 statuses to fetch (1-16)")
      ->transform(CLI::Validator(checkDecimal, ""))
      ->check(CLI::Range(1, 16))
      ->default_val(kPageLimit);
  app.add_option("-c,--config", values.config, "Credentials file")->default_val(values.config);
  app.add_flag("--full-text", values.full_text,
               "Ask for and analyse the untruncated texts (tweet_mode=extended)");
  app.add_option("--color", values.color, "Colour the output: always, never or auto")
      ->transform(CLI::Validator(checkNotEmpty, ""))
      ->check(CLI::IsMember({"always", "never", "auto"}));
  app.add_option("--api", values.api, "The service's API to read timelines from: " + apiNamesText())
      ->transform(CLI::Validator(checkNotEmpty, ""))
      ->check(CLI::IsMember(apiNames()))
      ->default_val(values.api);
  app.add_flag("--wait-on-rate-limit", values.wait_on_rate_limit,
               "When rate-limited, wait for the limit to reset and ask again once");
  for (const SourceRegistration& reader : registeredSources()) {
    if (reader.option.empty()) continue;
    app.add_option(std::string(reader.option), values.reader_paths[reader.source],
                   std::string(reader.help))
        ->type_name(std::string(reader.value_name));
  }
  app.add_option("--store", values.store,
                 "Keep every post read in the SQLite file FILE, per account, and fetch only what "
                 "it lacks")
      ->type_name("FILE");
  app.add_flag("--offline", values.offline,
               "Send nothing: report what the store holds of each NAME (needs --store)");
  app.add_flag("--refresh", values.refresh,
               "Read each NAME's stored posts again, down to the depth of --pages, for their "
               "counts as they are now (needs --store)");
}

// The options of the analyses' zone and period, and the help's footer.
void declareAnalysisOptions(CLI::App& app, OptionValues& values) {
  app.add_option("--tz", values.tz,
                 "Take the weekday, hour and month of each post in the time zone ZONE (such as "
                 "Europe/Madrid, or UTC, the default)")
      ->type_name("ZONE");
  app.add_option("--since", values.since,
                 "Analyse only the posts from DATE (YYYY-MM-DD in the time zone) on; a fetch "
                 "stops at the first page older than that")
      ->type_name("DATE");
  app.add_option("--until", values.until,
                 "Analyse only the posts up to DATE (YYYY-MM-DD in the time zone), that day "
                 "included")
      ->type_name("DATE");
  app.footer(
      "Exit status: 0 success; 1 a batch exchange failed, an archive or a line of FILE could not\n"
      "be read, the store could not be opened or written, or an output error; 2 usage error; 3 the "
      "menu's option 0.\n"
      "NO_COLOR set and not empty turns colour off.");
}

// Lets CLI11 read the sorted options into the values they are bound to: the
// help or the version to print, or CLI11's usage error, when it stops there.
std::optional<ParsedCommandLine> readOptions(CLI::App& app, const SortedArguments& sorted) {
  // CLI11 takes the arguments last first.
  std::vector<std::string> reversed(sorted.options.rbegin(), sorted.options.rend());
  try {
    app.parse(reversed);
    // CLI11 lists these last first, as it keeps its own.
    if (!sorted.unexpected.empty()) {
      throw CLI::ExtrasError({sorted.unexpected.rbegin(), sorted.unexpected.rend()});
    }
  } catch (const CLI::ParseError& error) {
    std::ostringstream out, err;
    int status = app.exit(error, out, err);
    ParsedCommandLine parsed;
    parsed.action =
        status == 0 ? ParsedCommandLine::Action::kPrint : ParsedCommandLine::Action::kUsageError;
    parsed.text = status == 0 ? out.str() : escapeServiceText(err.str());
    return parsed;
  }
  return std::nullopt;
}

// The readers whose options were given, in their order.
std::vector<const SourceRegistration*> readersGiven(const CLI::App& app) {
  std::vector<const SourceRegistration*> given;
  for (const SourceRegistration& reader : registeredSources()) {
    if (!reader.option.empty() && app.count(std::string(reader.option)) != 0) {
      given.push_back(&reader);
    }
  }
  return given;
}

// The message of the first combination of options that cannot be given, if
// one is: the readers against each other and against fetching, the store
// offline, the forms and the output that need accounts, and empty NAMEs.
std::optional<std::string> combinationError(const CLI::App& app, const OptionValues& values,
                                            const SortedArguments& sorted) {
  std::vector<const SourceRegistration*> readers = readersGiven(app);
  bool saved = !readers.empty();
  std::string reader = saved ? std::string(readers[0]->option) : std::string();
  bool names = !sorted.names.empty();
  if (readers.size() > 1) {
    return reader + " and " + std::string(readers[1]->option) + " cannot be given together";
  }
  if (saved && names && !readers[0]->takes_no_name_because.empty()) {
    return reader + " takes no NAME: " + std::string(readers[0]->takes_no_name_because);
  }
  for (const char* fetching :
       {"--pages", "--full-text", "--wait-on-rate-limit", "--api", "--refresh"}) {
    if (saved && app.count(fetching) != 0) {
      return std::string(fetching) + " cannot be given with " + reader + ": nothing is fetched";
    }
  }
  if (values.offline && app.count("--store") == 0) return "--offline needs --store";
  if (values.offline && saved) {
    return "--offline cannot be given with " + reader + ": nothing is fetched";
  }
  if (values.offline && !names) return "--offline needs at least one NAME";
  if (values.refresh && app.count("--store") == 0) return "--refresh needs --store";
  if (values.refresh && values.offline) {
    return "--refresh cannot be given with --offline: nothing is fetched";
  }
  std::string needs = "at least one NAME, " + readerOptionsText();
  if (values.json && !names && !saved) return "--json needs " + needs;
  if (values.quiet && !names && !saved) return "--quiet needs " + needs;
  if (values.json && app.count("--format") != 0 && values.format != "json") {
    return "--json and --format=" + values.format + " cannot be given together";
  }
  if (values.format != "text" && !names && !saved) {
    return "--format=" + values.format + " needs " + needs;
  }
  if (app.count("--output") != 0) {
    if (values.output.empty()) return "--output: empty FILE";
    if (!names && !saved) return "--output needs " + needs;
  }
  // An empty screen name would ask the service for the timeline of the
  // credentials' own account.
  for (const SortedArguments::Name& name : sorted.names) {
    const std::string screen_name = screenNameOf(name.text);
    if (screen_name.empty()) {
      return "argument " + std::to_string(name.position) +
             ": empty NAME (nothing left once white space and one leading @ are removed)";
    }
    // A Bluesky name of a live run goes into addresses and queries: only a
    // real one.
    if (!saved && networkOfName(screen_name) == Service::kBluesky && !isBlueskyName(screen_name)) {
      return "argument " + std::to_string(name.position) + ": " + escapeServiceText(screen_name) +
             " is neither a Bluesky handle nor a DID";
    }
  }
  return std::nullopt;
}

// The refusal of the first NAME of the form user@server whose server is no
// host name of a public server (mastodonHost), or whose user is no user
// name: it would make the address of a request.
std::optional<std::string> mastodonNameError(const SortedArguments& sorted) {
  for (const SortedArguments::Name& name : sorted.names) {
    if (networkOfName(name.text) != Service::kMastodon) continue;
    Result<MastodonName> account = parseMastodonName(screenNameOf(name.text));
    if (!account)
      return "argument " + std::to_string(name.position) + ": " + account.error().message;
  }
  return std::nullopt;
}

// Reads --tz, --since and --until into the analysis settings of `line`, and
// the period's instants into its fetch options; the message of the first
// that cannot be read, if one cannot.
std::optional<std::string> readAnalysisOptions(const CLI::App& app, const OptionValues& values,
                                               CommandLine& line) {
  if (app.count("--tz") != 0) {
    Result<TimeZone> zone = TimeZone::byName(values.tz);
    if (!zone) return "--tz: " + zone.error().message;
    line.analysis.zone = std::move(*zone);
    line.analysis.zone_given = true;
  }
  std::optional<std::string_view> first, last;
  for (auto [option, text, day] : {std::tuple{"--since", &values.since, &first},
                                   std::tuple{"--until", &values.until, &last}}) {
    if (app.count(option) == 0) continue;
    if (Result<date::local_days> date = parseDate(*text); !date) {
      return std::string(option) + ": " + date.error().message;
    }
    *day = *text;
  }
  Result<Period> period = parsePeriod(first, last);
  if (!period) {
    return "--since is after --until: " + values.since + " is after " + values.until;
  }
  line.analysis.period = *period;
  PeriodInstants instants = periodInstants(*period, line.analysis.zone);
  if (instants.first) line.settings.fetch.first_second = instants.first->time_since_epoch().count();
  if (instants.last) line.settings.fetch.last_second = instants.last->time_since_epoch().count();
  return std::nullopt;
}

// The source of the run: a reader given a file, else the live source of
// --api.
Source sourceOf(const CLI::App& app, const OptionValues& values) {
  std::vector<const SourceRegistration*> readers = readersGiven(app);
  if (!readers.empty()) return readers[0]->source;
  return sourceOfApiName(values.api).value_or(Settings{}.source);
}

// Fills `line` with what the options and names say, once they are known to
// go together.
void buildCommandLine(const CLI::App& app, OptionValues& values, SortedArguments& sorted,
                      CommandLine& line) {
  for (SortedArguments::Name& name : sorted.names) line.names.push_back(std::move(name.text));
  line.settings.config = values.config;
  line.settings.source = sourceOf(app, values);
  line.analysis.links = registrationOf(line.settings.source).links();
  // A batch's NAMEs are accounts on the networks their forms say; the
  // interactive program's are X's.
  if (isLive(line.settings.source) && !line.names.empty()) {
    line.analysis.network_links = &linksOfNetwork;
  }
  line.settings.fetch.pages = values.pages;
  line.settings.fetch.full_text = values.full_text;
  line.settings.fetch.wait_on_rate_limit = values.wait_on_rate_limit;
  line.settings.fetch.refresh = values.refresh;
  line.settings.format = values.json || values.format == "json" ? Format::kJson
                         : values.format == "html"              ? Format::kHtml
                                                                : Format::kText;
  if (!isLive(line.settings.source)) line.path = values.reader_paths.at(line.settings.source);
  if (app.count("--output") != 0 && values.output != "-") line.output = values.output;
  if (app.count("--store") != 0) line.store = values.store;
  line.offline = values.offline;
  line.quiet = values.quiet;
  if (values.color == "always") line.color = ColorWhen::kAlways;
  if (values.color == "never") line.color = ColorWhen::kNever;
  if (values.color == "auto") line.color = ColorWhen::kAuto;
}

}  // namespace

ParsedCommandLine parseCommandLine(const std::vector<std::string>& arguments) {
  CLI::App app(
      "Profiles the recent public activity of Twitter accounts: word and hashtag\n"
      "frequencies, weekday and hour charts, posting clients. Without NAME it runs\n"
      "the interactive menu; with one or more NAMEs it analyses each and exits.",
      "flockscope");
  // As GNU tools do, a value option given twice takes the last value.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.set_version_flag("-V,--version", "flockscope " FLOCKSCOPE_VERSION,
                       "Print the version and exit");
  OptionValues values;
  declareReportOptions(app, values);
  declareSourceOptions(app, values);
  declareAnalysisOptions(app, values);
  SortedArguments sorted = sortArguments(app, arguments);
  if (std::optional<ParsedCommandLine> stopped = readOptions(app, sorted)) return *stopped;
  if (std::optional<std::string> error = combinationError(app, values, sorted)) {
    return usageError(std::move(*error));
  }
  if (std::optional<std::string> error = mastodonNameError(sorted)) {
    return usageError(std::move(*error));
  }
  ParsedCommandLine parsed;
  if (std::optional<std::string> error = readAnalysisOptions(app, values, parsed.command_line)) {
    return usageError(std::move(*error));
  }
  buildCommandLine(app, values, sorted, parsed.command_line);
  return parsed;
}

bool CommandLine::batch() const { return !isLive(settings.source) || !names.empty(); }

bool useColor(std::optional<ColorWhen> color, bool batch, bool stdout_is_terminal,
              const char* no_color) {
  bool no_color_set = no_color != nullptr && no_color[0] != '\0';
  ColorWhen when = color.value_or(batch ? ColorWhen::kAuto : ColorWhen::kAlways);
  switch (when) {
    case ColorWhen::kAlways:
      return color.has_value() || !no_color_set;
    case ColorWhen::kNever:
      return false;
    case ColorWhen::kAuto:
      break;
  }
  return stdout_is_terminal && !no_color_set;
}

std::string screenNameOf(std::string_view argument) {
  std::string_view name = trimWhiteSpace(argument);
  if (name.starts_with('@')) name.remove_prefix(1);
  return std::string(name);
}

}  // namespace flockscope
