#include "run/batch.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "api/twitterClientV2.h"
#include "base/exitStatus.h"
#include "fetch/storedFetch.h"
#include "getUserTweets.h"
#include "output/progressLine.h"
#include "output/reportWriter.h"
#include "readConfigTokensAndConnect.h"
#include "sources/readArchive.h"
#include "sources/readSavedTimeline.h"

namespace flockscope {
namespace {

// Writes each finished account as a one-account run would, with a progress
// line counting the accounts done and those waiting for a rate limit.
class BatchObserver : public FetchObserver {
 public:
  BatchObserver(const std::vector<std::string>& names, const ReportWriter& writer,
                const Console& console)
      : names_(names), writer_(writer), console_(console), line_(console.err, console.progress) {}

  bool countsDown() const override { return line_.enabled(); }

  void waiting(std::size_t index, std::int64_t until) override {
    line_.erase();
    printRateLimitWait(names_[index], until, console_.err);
  }

  void progress(const FetchProgress& progress) override {
    if (!line_.enabled()) return;
    std::string text = "fetching " + std::to_string(progress.accounts) +
                       " accounts: " + std::to_string(progress.done) + " done";
    if (progress.waiting != 0) {
      text += ", " + std::to_string(progress.waiting) + " waiting for the rate limit (" +
              std::to_string(std::max<std::int64_t>(0, progress.soonest_retry - progress.now)) +
              " s)";
    }
    // Erases what is left of a longer line before.
    line_.show(text + "\u2026\033[K");
  }

  std::optional<Failure> finished(std::size_t index, FetchedTimeline fetched) override {
    line_.erase();
    failed_ = failed_ || fetched.failure.has_value();
    const std::string& name = names_[index];
    if (std::optional<Failure> failure = writeAccountStart(writer_, name, console_)) {
      return failure;
    }
    return writeAccountEnd(writer_, name, fetched.tweets, fetched.failure, console_);
  }

  bool failed() const { return failed_; }

 private:
  const std::vector<std::string>& names_;
  const ReportWriter& writer_;
  const Console& console_;
  ProgressLine line_;
  bool failed_ = false;
};

}  // namespace

int runBatch(const CommandLine& line, const Console& console, std::unique_ptr<Transport> transport,
             Clock& clock, PostStore* store) {
  Result<Config> config = readCompleteConfig(line.settings.config, line.settings.api);
  if (!config) {
    printError(console.err, config.failure());
    return kExitFailure;
  }
  std::vector<std::string> names;
  for (const std::string& argument : line.names) names.push_back(screenNameOf(argument));
  std::unique_ptr<ReportWriter> writer = makeReportWriter(line.settings.format, console.palette);
  BatchObserver observer(names, *writer, console);
  std::optional<Failure> failure;
  std::optional<Failure> store_failure;
  try {
    std::unique_ptr<PageClient> client =
        connectForAccounts(line.settings.api, *config, std::move(transport), clock, names);
    if (store == nullptr) {
      failure = getTweets(*client, clock, names, line.settings.fetch, observer);
    } else {
      auto* v2 = dynamic_cast<TwitterClientV2*>(client.get());
      StoringPageClient storing(
          *client, *store, line.settings.fetch.full_text,
          [v2](std::string_view name) { return v2 != nullptr ? v2->userId(name) : 0; });
      failure = getStoredTweets(storing, clock, *store, names, line.settings.fetch,
                                storeDepth(line.settings.api, line.settings.fetch.pages), observer);
      store_failure = storing.storeFailure();
    }
  } catch (const std::bad_alloc&) {
    // Out of memory outside any one account's page or report, which each
    // fail alone: the batch ends, what it held freed on the way here.
    failure = Failure{Failure::Kind::kSystem, "out of memory"};
  }
  if (store_failure) printError(console.err, *store_failure);
  if (failure) {
    printError(console.err, *failure);
    return kExitFailure;
  }
  return observer.failed() || store_failure ? kExitFailure : kExitSuccess;
}

int runOffline(const CommandLine& line, const Console& console, PostStore& store) {
  std::vector<std::string> names;
  for (const std::string& argument : line.names) names.push_back(screenNameOf(argument));
  std::unique_ptr<ReportWriter> writer = makeReportWriter(line.settings.format, console.palette);
  BatchObserver observer(names, *writer, console);
  std::optional<Failure> failure;
  try {
    failure = handOnStored(store, names, storeDepth(line.settings.api, line.settings.fetch.pages),
                           line.settings.fetch.full_text, observer);
  } catch (const std::bad_alloc&) {
    failure = Failure{Failure::Kind::kSystem, "out of memory"};
  }
  if (failure) {
    printError(console.err, *failure);
    return kExitFailure;
  }
  return kExitSuccess;
}

namespace {

// The account `name` of saved posts, as a batch writes one.
std::optional<Failure> writeSaved(const ReportWriter& writer, std::string_view name,
                                  const std::vector<Tweet>& tweets, const Console& console) {
  if (std::optional<Failure> failure = writeAccountStart(writer, name, console)) return failure;
  return writeAccountEnd(writer, name, tweets, std::nullopt, console);
}

// Adds the posts read of each account to `store`, if any, in one page an
// account; the first write that fails, if one does.
std::optional<Failure> importPosts(PostStore* store, std::span<const AccountPosts> accounts,
                                   bool full_text) {
  if (store == nullptr) return std::nullopt;
  for (const AccountPosts& account : accounts) {
    std::vector<StoredPost> posts;
    posts.reserve(account.tweets.size());
    for (const Tweet& tweet : account.tweets) posts.push_back(storedPost(tweet, full_text));
    if (std::optional<Failure> failure =
            store->addPage(AccountKey{.screen_name = account.screen_name, .user_id = 0}, posts)) {
      return failure;
    }
  }
  return std::nullopt;
}

int runArchive(const CommandLine& line, const Console& console, const ReportWriter& writer,
               PostStore* store) {
  Result<AccountPosts> posts = readArchive(line.path);
  if (!posts) {
    printError(console.err, posts.failure());
    return kExitFailure;
  }
  // An archive's texts are the full texts.
  std::optional<Failure> store_failure = importPosts(store, std::span(&*posts, 1), true);
  if (std::optional<Failure> failure =
          writeSaved(writer, posts->screen_name, posts->tweets, console)) {
    printError(console.err, *failure);
    return kExitFailure;
  }
  if (store_failure) {
    printError(console.err, *store_failure);
    return kExitFailure;
  }
  return kExitSuccess;
}

int runSavedTimelines(const CommandLine& line, const Console& console, const ReportWriter& writer,
                      std::istream& in, PostStore* store) {
  std::string shown = line.path.string();
  std::ifstream file;
  if (shown != "-") {
    file.open(line.path, std::ios::binary);
    if (!file) {
      int error = errno;
      printError(console.err,
                 Failure{Failure::Kind::kSystem, "open " + shown + ": " + std::strerror(error)});
      return kExitFailure;
    }
  }
  errno = 0;
  SavedTimelines saved = readSavedTimeline(shown == "-" ? in : file, shown);
  if (shown != "-" && file.bad()) {
    // The stream keeps no reason; errno is that of the failed read(2), such
    // as EISDIR for a directory.
    int error = errno != 0 ? errno : EIO;
    printError(console.err,
               Failure{Failure::Kind::kSystem, "read " + shown + ": " + std::strerror(error)});
    return kExitFailure;
  }
  for (const Failure& failure : saved.failures) printError(console.err, failure);
  std::optional<Failure> store_failure = importPosts(store, saved.accounts, false);
  auto write = [&](std::string_view name, const AccountPosts* posts) {
    static const std::vector<Tweet> none;
    return writeSaved(writer, name, posts != nullptr ? posts->tweets : none, console);
  };
  std::optional<Failure> failure;
  if (line.names.empty()) {
    for (const AccountPosts& posts : saved.accounts) {
      if ((failure = write(posts.screen_name, &posts))) break;
    }
  } else {
    for (const std::string& argument : line.names) {
      std::string name = screenNameOf(argument);
      if ((failure = write(name, saved.find(name)))) break;
    }
  }
  if (failure) {
    printError(console.err, *failure);
    return kExitFailure;
  }
  if (store_failure) printError(console.err, *store_failure);
  return saved.failures.empty() && !store_failure ? kExitSuccess : kExitFailure;
}

}  // namespace

int runSaved(const CommandLine& line, const Console& console, std::istream& in, PostStore* store) {
  std::unique_ptr<ReportWriter> writer = makeReportWriter(line.settings.format, console.palette);
  try {
    return line.source == Source::kArchive ? runArchive(line, console, *writer, store)
                                           : runSavedTimelines(line, console, *writer, in, store);
  } catch (const std::bad_alloc&) {
    printError(console.err, Failure{Failure::Kind::kSystem, "out of memory"});
    return kExitFailure;
  }
}

}  // namespace flockscope
