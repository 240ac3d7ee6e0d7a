#include "run/commandLine.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <sstream>
#include <tuple>

#include "base/lineReader.h"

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
  parsed.text = std::move(message) + "\nRun with --help for more information.\n";
  return parsed;
}

}  // namespace

ParsedCommandLine parseCommandLine(const std::vector<std::string>& arguments) {
  ParsedCommandLine parsed;
  CommandLine& line = parsed.command_line;
  CLI::App app(
      "Profiles the recent public activity of Twitter accounts: word and hashtag\n"
      "frequencies, weekday and hour charts, posting clients. Without NAME it runs\n"
      "the interactive menu; with one or more NAMEs it analyses each and exits.",
      "flockscope");
  // As GNU tools do, a value option given twice takes the last value.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.set_version_flag("-V,--version", "flockscope " FLOCKSCOPE_VERSION,
                       "Print the version and exit");
  // Declared for the help only: sortArguments takes the names.
  std::vector<std::string> help_names;
  app.add_option("NAME", help_names,
                 "Screen names to analyse, in order (trimmed, then one leading @ dropped)");
  bool json = false;
  app.add_flag("-j,--json", json,
               "Write one JSON object per account per line (needs NAME, --archive or --input)");
  std::string format = "text";
  app.add_option("--format", format,
                 "The report's form: text; json (as --json); html, one self-contained page for "
                 "the run (json and html need NAME, --archive or --input)")
      ->transform(CLI::Validator(checkNotEmpty, ""))
      ->check(CLI::IsMember({"text", "json", "html"}))
      ->default_val(format);
  std::string output;
  app.add_option("-o,--output", output,
                 "Write the report to FILE, replaced only once it is whole (needs NAME, "
                 "--archive or --input; - for standard output)")
      ->type_name("FILE");
  app.add_option("-p,--pages", line.settings.fetch.pages, "Pages of 200 statuses to fetch (1-16)")
      ->transform(CLI::Validator(checkDecimal, ""))
      ->check(CLI::Range(1, 16))
      ->default_val(kPageLimit);
  std::string config = line.settings.config.string();
  app.add_option("-c,--config", config, "Credentials file")->default_val(config);
  app.add_flag("--full-text", line.settings.fetch.full_text,
               "Ask for and analyse the untruncated texts (tweet_mode=extended)");
  std::string color;
  app.add_option("--color", color, "Colour the output: always, never or auto")
      ->transform(CLI::Validator(checkNotEmpty, ""))
      ->check(CLI::IsMember({"always", "never", "auto"}));
  std::string api = "v1.1";
  app.add_option("--api", api, "The service's API to read timelines from: v1.1 or v2")
      ->transform(CLI::Validator(checkNotEmpty, ""))
      ->check(CLI::IsMember({"v1.1", "v2"}))
      ->default_val(api);
  app.add_flag("--wait-on-rate-limit", line.settings.fetch.wait_on_rate_limit,
               "When rate-limited, wait for the limit to reset and ask again once");
  std::string archive, input;
  app.add_option("--archive", archive,
                 "Analyse the downloaded archive of an account (its .zip, or the folder it "
                 "unpacks to) instead of the service; no credentials, no NAME")
      ->type_name("PATH");
  app.add_option("--input", input,
                 "Analyse the statuses saved in FILE, one JSON object a line (- for standard "
                 "input), instead of the service; with NAMEs only those accounts")
      ->type_name("FILE");
  std::string store;
  app.add_option("--store", store,
                 "Keep every post read in the SQLite file FILE, per account, and fetch only what "
                 "it lacks")
      ->type_name("FILE");
  bool offline = false;
  app.add_flag("--offline", offline,
               "Send nothing: report what the store holds of each NAME (needs --store)");
  std::string tz, since, until;
  app.add_option("--tz", tz,
                 "Take the weekday, hour and month of each post in the time zone ZONE (such as "
                 "Europe/Madrid, or UTC, the default)")
      ->type_name("ZONE");
  app.add_option("--since", since,
                 "Analyse only the posts from DATE (YYYY-MM-DD in the time zone) on; a fetch "
                 "stops at the first page older than that")
      ->type_name("DATE");
  app.add_option("--until", until,
                 "Analyse only the posts up to DATE (YYYY-MM-DD in the time zone), that day "
                 "included")
      ->type_name("DATE");
  app.footer(
      "Exit status: 0 success; 1 a batch exchange failed, an archive or a line of FILE could not\n"
      "be read, the store could not be opened or written, or an output error; 2 usage error; 3 the "
      "menu's option 0.\n"
      "NO_COLOR set and not empty turns colour off.");

  SortedArguments sorted = sortArguments(app, arguments);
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
    parsed.action =
        status == 0 ? ParsedCommandLine::Action::kPrint : ParsedCommandLine::Action::kUsageError;
    parsed.text = status == 0 ? out.str() : err.str();
    return parsed;
  }
  bool saved = app.count("--archive") + app.count("--input") != 0;
  if (app.count("--archive") != 0 && app.count("--input") != 0) {
    return usageError("--archive and --input cannot be given together");
  }
  if (app.count("--archive") != 0 && !sorted.names.empty()) {
    return usageError("--archive takes no NAME: the archive holds one account");
  }
  for (const char* fetching : {"--pages", "--full-text", "--wait-on-rate-limit", "--api"}) {
    if (saved && app.count(fetching) != 0) {
      return usageError(std::string(fetching) + " cannot be given with " +
                        (app.count("--archive") != 0 ? "--archive" : "--input") +
                        ": nothing is fetched");
    }
  }
  if (offline && app.count("--store") == 0) return usageError("--offline needs --store");
  if (offline && saved) {
    return usageError(std::string("--offline cannot be given with ") +
                      (app.count("--archive") != 0 ? "--archive" : "--input") +
                      ": nothing is fetched");
  }
  if (offline && sorted.names.empty()) return usageError("--offline needs at least one NAME");
  if (json && sorted.names.empty() && !saved) {
    return usageError("--json needs at least one NAME, --archive or --input");
  }
  if (json && app.count("--format") != 0 && format != "json") {
    return usageError("--json and --format=" + format + " cannot be given together");
  }
  if (format != "text" && sorted.names.empty() && !saved) {
    return usageError("--format=" + format + " needs at least one NAME, --archive or --input");
  }
  if (app.count("--output") != 0) {
    if (output.empty()) return usageError("--output: empty FILE");
    if (sorted.names.empty() && !saved) {
      return usageError("--output needs at least one NAME, --archive or --input");
    }
    if (output != "-") line.output = output;
  }
  // An empty screen name would ask the service for the timeline of the
  // credentials' own account.
  for (const SortedArguments::Name& name : sorted.names) {
    if (screenNameOf(name.text).empty()) {
      return usageError("argument " + std::to_string(name.position) +
                        ": empty NAME (nothing left once white space and one leading @ are "
                        "removed)");
    }
  }
  if (app.count("--tz") != 0) {
    Result<TimeZone> zone = TimeZone::byName(tz);
    if (!zone) return usageError("--tz: " + zone.error().message);
    line.analysis.zone = std::move(*zone);
    line.analysis.zone_given = true;
  }
  std::optional<std::string_view> first, last;
  for (auto [option, text, day] :
       {std::tuple{"--since", &since, &first}, std::tuple{"--until", &until, &last}}) {
    if (app.count(option) == 0) continue;
    if (Result<date::local_days> date = parseDate(*text); !date) {
      return usageError(std::string(option) + ": " + date.error().message);
    }
    *day = *text;
  }
  Result<Period> period = parsePeriod(first, last);
  if (!period) return usageError("--since is after --until: " + since + " is after " + until);
  line.analysis.period = *period;
  PeriodInstants instants = periodInstants(*period, line.analysis.zone);
  if (instants.first) line.settings.fetch.first_second = instants.first->time_since_epoch().count();
  if (instants.last) line.settings.fetch.last_second = instants.last->time_since_epoch().count();
  for (SortedArguments::Name& name : sorted.names) line.names.push_back(std::move(name.text));
  line.settings.config = config;
  line.settings.format = json || format == "json" ? Format::kJson
                         : format == "html"       ? Format::kHtml
                                                  : Format::kText;
  if (app.count("--archive") != 0) {
    line.source = Source::kArchive;
    line.path = archive;
  } else if (app.count("--input") != 0) {
    line.source = Source::kSaved;
    line.path = input;
  }
  line.settings.api = api == "v2" ? Api::kV2 : Api::kV1_1;
  if (app.count("--store") != 0) line.store = store;
  line.offline = offline;
  if (color == "always") line.color = ColorWhen::kAlways;
  if (color == "never") line.color = ColorWhen::kNever;
  if (color == "auto") line.color = ColorWhen::kAuto;
  return parsed;
}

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
