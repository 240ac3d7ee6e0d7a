#include "run/batch.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/exitStatus.h"
#include "base/readProgress.h"
#include "fetch/storedFetch.h"
#include "fetch/timelineFetch.h"
#include "output/progressLine.h"
#include "output/readProgressLine.h"
#include "output/runOutput.h"
#include "readConfigTokensAndConnect.h"
#include "run/sourceRegistry.h"
#include "sources/readArchive.h"

namespace flockscope {
namespace {

// An account's analysis, given the posts of each page as it arrives; an
// analysis that runs out of memory is dropped, what it held freed.
class AnalysisSink : public PostSink {
 public:
  explicit AnalysisSink(PostAnalysis analysis) : analysis_(std::move(analysis)) {}

  void addPosts(std::span<const Tweet> posts) override {
    if (!analysis_) return;
    try {
      for (const Tweet& post : posts) analysis_->add(post);
    } catch (const std::bad_alloc&) {
      analysis_.reset();
    }
  }
  std::size_t heldBytes() const override { return analysis_ ? analysis_->heldBytes() : 0; }
  // The analysis, none once it ran out of memory.
  std::optional<PostAnalysis>& analysis() { return analysis_; }

 private:
  std::optional<PostAnalysis> analysis_;
};

// Counts each account's posts in its analysis as its pages arrive, and
// writes each finished account as a one-account run would, with a progress
// line counting the accounts done and those waiting for a rate limit. An
// account finished before the ones ahead of it waits as its analysis.
class BatchObserver : public FetchObserver {
 public:
  BatchObserver(RunOutput& output, const Console& console, const CommandLine& line)
      : output_(output),
        console_(console),
        command_line_(line),
        line_(console.err, console.progress) {}

  bool wantsProgressEachSecond() const override { return line_.enabled(); }

  void waiting(std::size_t index, std::int64_t until) override {
    // The progress line has to go first, or the message would be printed onto the end of it.
    line_.erase();
    printRateLimitWait(output_.names()[index], until, console_.err);
  }

  void progress(const FetchProgress& progress) override {
    if (!line_.enabled()) return;
    std::string text = "fetching " + std::to_string(progress.accounts) +
                       " accounts: " + std::to_string(progress.done) + " done";
    // With 10 accounts, 4 done, 2 waiting, a retry at 1000 and now at 940, the line reads
    // "fetching 10 accounts: 4 done, 2 waiting for the rate limit (60 s)…". A retry time already
    // past shows as 0 s.
    if (progress.waiting != 0) {
      text += ", " + std::to_string(progress.waiting) + " waiting for the rate limit (" +
              std::to_string(std::max<std::int64_t>(0, progress.soonest_retry - progress.now)) +
              " s)";
    }
    // Erases what is left of a longer line before.
    line_.show(text + "\u2026\033[K");
  }

  bool takesPostsAsRead() const override { return true; }

  PostSink* sinkOf(std::size_t index) override {
    std::unique_ptr<AnalysisSink>& sink = sinks_[index];
    sink = std::make_unique<AnalysisSink>(analysisOf(index));
    return sink.get();
  }

  std::optional<Failure> finished(std::size_t index, FetchedTimeline fetched) override {
    line_.erase();
    failed_ = failed_ || fetched.failure.has_value();
    auto sink = sinks_.extract(index);
    if (!sink) return output_.writeAnalysis(analysisOf(index), fetched.failure);
    std::optional<PostAnalysis>& analysis = sink.mapped()->analysis();
    if (!analysis) return output_.writeOutOfMemory(fetched.failure);
    return output_.writeAnalysis(std::move(*analysis), fetched.failure);
  }

  bool failed() const { return failed_; }

 private:
  // A new analysis of the account `index`, of no post yet.
  PostAnalysis analysisOf(std::size_t index) const {
    return RunOutput::analysisFor(output_.names()[index], command_line_.settings.format,
                                  command_line_.analysis);
  }

  RunOutput& output_;
  const Console& console_;
  const CommandLine& command_line_;
  ProgressLine line_;
  bool failed_ = false;
  // The analyses of the accounts asked for and not yet written, by index.
  std::unordered_map<std::size_t, std::unique_ptr<AnalysisSink>> sinks_;
};

// The screen names of NAME arguments, in their order.
std::vector<std::string> screenNamesOf(const std::vector<std::string>& arguments) {
  std::vector<std::string> names;
  names.reserve(arguments.size());
  for (const std::string& argument : arguments) names.push_back(screenNameOf(argument));
  return names;
}

}  // namespace

int runBatch(const CommandLine& line, const Console& console, std::unique_ptr<Transport> transport,
             Clock& clock, PostStore* store) {
  std::vector<std::string> names = screenNamesOf(line.names);
  // Only X's accounts need credentials: a batch of others reads no file.
  Config config;
  if (namesAnXAccount(names)) {
    Result<Config> read = readCompleteConfig(
        line.settings.config, registrationOf(line.settings.source).takes_bearer_token);
    if (!read) {
      printError(console.err, read.error());
      return kExitFailure;
    }
    config = std::move(*read);
  }
  RunOutput output(line.settings.format, console, std::move(names), line.analysis);
  BatchObserver observer(output, console, line);
  FetchRun run;
  try {
    std::unique_ptr<PageClient> client =
        connectForNames(line.settings.source, config, std::move(transport), clock, output.names());
    run = fetchAccounts(*client, clock, store, output.names(), line.settings.fetch, observer);
  } catch (const std::bad_alloc&) {
    // Out of memory outside any one account's page or report, which each
    // fail alone: the batch ends, what it held freed on the way here.
    run.failure = outOfMemory();
  }
  std::optional<Failure> end = output.finish();
  if (run.store_failure) printError(console.err, *run.store_failure);
  if (std::optional<Failure> failure = run.failure ? run.failure : end) {
    printError(console.err, *failure);
    return kExitFailure;
  }
  return observer.failed() || run.store_failure ? kExitFailure : kExitSuccess;
}

namespace {

// Counts each stored post of an offline run in its account's analysis as
// it is read, and writes the account's report once it is read.
class OfflineAnalyses : public StoredPostSink {
 public:
  OfflineAnalyses(RunOutput& output, const CommandLine& line) : output_(output), line_(line) {}

  void post(std::size_t index, Tweet&& post) override { analysisOf(index).add(post); }

  std::optional<Failure> finished(std::size_t index) override {
    PostAnalysis& analysis = analysisOf(index);
    std::optional<Failure> failure = output_.writeAnalysis(std::move(analysis), std::nullopt);
    analysis_.reset();
    return failure;
  }

 private:
  PostAnalysis& analysisOf(std::size_t index) {
    if (!analysis_) {
      analysis_.emplace(
          RunOutput::analysisFor(output_.names()[index], line_.settings.format, line_.analysis));
    }
    return *analysis_;
  }

  RunOutput& output_;
  const CommandLine& line_;
  std::optional<PostAnalysis> analysis_;  // of the account being read
};

}  // namespace

int runOffline(const CommandLine& line, const Console& console, PostStore& store) {
  RunOutput output(line.settings.format, console, screenNamesOf(line.names), line.analysis);
  OfflineAnalyses analyses(output, line);
  std::optional<Failure> failure;
  try {
    failure = reportFromStore(store, output.names(),
                              reportDepthOf(line.settings.source, line.settings.fetch.pages),
                              line.settings.fetch.full_text, analyses);
  } catch (const std::bad_alloc&) {
    failure = outOfMemory();
  }
  std::optional<Failure> end = output.finish();
  if (failure || end) {
    printError(console.err, failure ? *failure : *end);
    return kExitFailure;
  }
  return kExitSuccess;
}

int runSaved(const CommandLine& line, const Console& console, std::istream& in, PostStore* store) {
  try {
    return registrationOf(line.settings.source).run_saved(line, console, in, store);
  } catch (const std::bad_alloc&) {
    printError(console.err, outOfMemory());
    return kExitFailure;
  }
}

Result<RunStore> openRunStore(const CommandLine& line) {
  RunStore run;
  if (!line.store) return run;
  bool refused = false;
  Result<PostStore> opened = PostStore::open(
      *line.store, line.offline ? OpenMode::kExisting : OpenMode::kCreate, &refused);
  if (opened) {
    run.store.emplace(std::move(*opened));
  } else if (refused || line.offline) {
    return std::unexpected(opened.error());
  } else {
    // "FILE: reason" as "FILE: posts not stored: reason".
    const std::string file = line.store->string();
    std::string_view reason = opened.error().message;
    if (reason.starts_with(file + ": ")) reason.remove_prefix(file.size() + 2);
    run.not_stored =
        Failure{Failure::Kind::kSystem, file + ": posts not stored: " + std::string(reason)};
  }
  return run;
}

void noteHtmlOnTerminal(const CommandLine& line, bool stdout_is_terminal, std::ostream& err) {
  if (line.settings.format != Format::kHtml || line.output || !stdout_is_terminal) return;
  err << "note: the HTML page is meant for -o FILE or a redirection (> FILE); it is written to "
         "the terminal as asked\n"
      << std::flush;
}

}  // namespace flockscope
