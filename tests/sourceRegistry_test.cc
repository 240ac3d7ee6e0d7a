// The registration of each source: its kind, its --api value, its depth and
// its links.
#include "run/sourceRegistry.h"

#include <gtest/gtest.h>

#include "fakeTransport.h"

namespace flockscope {
namespace {

TEST(SourceRegistryTest, EachSourceIsRegisteredOnceAsItsKind) {
  struct Case {
    Source source;
    bool live;
    std::string_view api_name;
    std::string_view option;  // a reader's
    bool takes_names;
  } cases[] = {
      {Source::kXv1_1, true, "v1.1", "", true},
      {Source::kXv2, true, "v2", "", true},
      {Source::kArchive, false, "", "--archive", false},
      {Source::kSaved, false, "", "--input", true},
  };
  EXPECT_EQ(registeredSources().size(), std::size(cases));
  for (const Case& c : cases) {
    const SourceRegistration& registration = registrationOf(c.source);
    EXPECT_EQ(registration.source, c.source) << registration.api_name;
    EXPECT_EQ(isLive(c.source), c.live) << registration.api_name;
    // A source has a client or a reader, never both.
    EXPECT_EQ(registration.connect != nullptr, c.live) << registration.api_name;
    EXPECT_EQ(registration.run_saved != nullptr, !c.live) << registration.api_name;
    EXPECT_EQ(registration.api_name, c.api_name);
    EXPECT_EQ(registration.option, c.option);
    // A reader's option has its value's name and its help.
    EXPECT_EQ(registration.value_name.empty(), c.option.empty()) << c.option;
    EXPECT_EQ(registration.help.empty(), c.option.empty()) << c.option;
    EXPECT_EQ(registration.takes_no_name_because.empty(), c.takes_names) << c.option;
    ASSERT_NE(registration.links, nullptr);
    EXPECT_EQ(registration.links().post("jack", 20), "https://x.com/jack/status/20");
  }
}

TEST(SourceRegistryTest, ApiNamesAreTheLiveSourcesAndOptionsTheReaders) {
  EXPECT_EQ(apiNames(), (std::vector<std::string>{"v1.1", "v2"}));
  EXPECT_EQ(readerOptionsText(), "--archive or --input");
  EXPECT_EQ(apiNamesText(), "v1.1 or v2");
  struct Case {
    std::string_view name;
    std::optional<Source> source;
  } cases[] = {
      {"v1.1", Source::kXv1_1}, {"v2", Source::kXv2}, {"V2", std::nullopt},
      {"", std::nullopt},       {"2", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(sourceOfApiName(c.name), c.source) << c.name;
}

// What a report covers is what a full fetch of the source collects:
// version 1.1 pages overlap by their seam post, version 2 pages do not.
TEST(SourceRegistryTest, DepthIsWhatAFullFetchCollects) {
  struct Case {
    Source source;
    int pages;
    std::size_t depth;
  } cases[] = {
      {Source::kXv1_1, 3, 598u}, {Source::kXv1_1, 1, 200u}, {Source::kXv1_1, 0, 0u},
      {Source::kXv2, 3, 600u},   {Source::kXv2, 16, 3200u}, {Source::kXv2, 0, 0u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(reportDepthOf(c.source, c.pages), c.depth)
        << registrationOf(c.source).api_name << " " << c.pages;
  }
  // Version 2 keeps at most what its report covers.
  FakeClock clock;
  std::unique_ptr<PageClient> client =
      registrationOf(Source::kXv2).connect(Config{}, nullptr, clock);
  EXPECT_EQ(client->limitsFor(3).tweets, reportDepthOf(Source::kXv2, 3));
}

}  // namespace
}  // namespace flockscope
