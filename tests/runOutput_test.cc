// The owner of a run's output: the run's start and end around its accounts,
// each account's start and report in the order of the run's names, and
// nothing more once standard output fails.
#include "output/runOutput.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace flockscope {
namespace {

// Writes a mark for each call, so that the output shows what was called in
// which order.
class MarkingWriter : public ReportWriter {
 public:
  void writeRunStart(std::ostream& out) override { out << "[run "; }
  void writeRunEnd(std::ostream& out) override { out << "run]"; }
  void writeStart(std::string_view name, std::ostream& out) override { out << "<" << name << " "; }
  void writeReport(const Account& account, const AccountAnalysis& analysis,
                   const std::optional<Failure>& failure, std::ostream& out) override {
    out << account.name << ":" << analysis.report.tweets << (failure ? "!" : "") << "> ";
  }
};

std::vector<Tweet> tweets(std::size_t count) {
  std::vector<Tweet> out;
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back(Tweet{.created_at = "Mon Dec 21 22:10:32 +0000 2020",
                        .id = static_cast<std::int64_t>(100 - i),
                        .source = "web",
                        .text = "hello"});
  }
  return out;
}

TEST(RunOutputTest, TheRunFramesItsAccountsInTheirOrder) {
  MarkingWriter writer;
  struct Case {
    std::string what;
    std::vector<std::string> names;
    bool start_first;  // the first account's start before its report, as the menu writes it
    std::string out;
  } cases[] = {
      {"no accounts", {}, false, "[run run]"},
      {"one account, its start shown first", {"a"}, true, "[run <a a:2> run]"},
      {"accounts in order", {"a", "b", "c"}, false, "[run <a a:2> <b b:2!> <c c:2> run]"},
  };
  for (const Case& c : cases) {
    std::ostringstream out, err;
    Console console{out, err};
    RunOutput output(writer, console, c.names);
    if (c.start_first) {
      EXPECT_FALSE(output.startAccount()) << c.what;
      EXPECT_EQ(out.str(), "[run <a ") << c.what;
    }
    for (std::size_t i = 0; i < c.names.size(); ++i) {
      EXPECT_EQ(output.written(), i) << c.what;
      std::optional<Failure> failure;
      if (c.names[i] == "b") failure = Failure{Failure::Kind::kTransport, "gone"};
      EXPECT_FALSE(output.writeAccount(tweets(2), failure)) << c.what;
    }
    EXPECT_FALSE(output.finish()) << c.what;
    EXPECT_EQ(out.str(), c.out) << c.what;
    EXPECT_EQ(err.str(), c.names.size() > 1 ? "error: gone\n" : "") << c.what;
  }
}

TEST(RunOutputTest, NothingMoreOnceStandardOutputFails) {
  MarkingWriter writer;
  std::ostringstream out, err;
  Console console{out, err};
  RunOutput output(writer, console, {"a", "b"});
  EXPECT_FALSE(output.writeAccount(tweets(1), std::nullopt));
  out.setstate(std::ios::badbit);
  EXPECT_TRUE(output.writeAccount(tweets(1), std::nullopt));
  // Writable again, the stream gets no end of the failed run.
  out.clear();
  EXPECT_FALSE(output.finish());
  EXPECT_EQ(out.str(), "[run <a a:1> ");
}

TEST(RunOutputTest, TheWriterOfTheFormat) {
  std::ostringstream out, err;
  Console console{out, err, false, kNoColors};
  RunOutput output(Format::kJson, console, {"a"});
  EXPECT_FALSE(output.writeAccount({}, std::nullopt));
  EXPECT_FALSE(output.finish());
  // One JSON line, nothing around it.
  EXPECT_NE(out.str().find(R"("screen_name":"a")"), std::string::npos);
  EXPECT_EQ(out.str().front(), '{');
  EXPECT_EQ(out.str().find('\n'), out.str().size() - 1);
}

}  // namespace
}  // namespace flockscope
