/*
 * Tests the backend's command table as the hosts use it: the status command and exact name
 * matching, argument error texts, the bound on argument values, and a Task command answering later
 * while Sync calls are still served and a panic becomes a rejection.
 */
#include "commands/backend.hpp"

#include <gtest/gtest.h>

#include <future>

#include <fmt/format.h>

#include "core/app_handle_testing.hpp"

namespace vk::app {
namespace {
using commands::Backend;

struct Fixture : ::testing::Test {
  std::shared_ptr<core::RecordingAppHandle> handle =
      std::make_shared<core::RecordingAppHandle>(std::filesystem::path(), std::filesystem::path());
  // Two workers, with folders given as empty paths to the recording handle.
  Backend backend{handle, 2};

  // Calls a command and waits for its answer.
  std::optional<Reply> call(std::string_view name, std::string_view args) {
    std::promise<Reply> p;
    auto f = p.get_future();
    // invoke returns false for an unknown name and then never answers, so the helper returns
    // nullopt instead of waiting on the future forever.
    if (!backend.table.invoke(name, args, [&](Reply r) { p.set_value(std::move(r)); })) return std::nullopt;
    return f.get();
  }
};

TEST_F(Fixture, AppStatusAndExactNames) {
  auto r = call("get_app_status", "{}");
  ASSERT_TRUE(r && r->has_value());
  EXPECT_EQ(r->value(), R"({"name":"VolaKesti","version":"1.0.0","backendOk":true})");
  EXPECT_FALSE(call("Get_app_status", "{}"));
  EXPECT_EQ(not_found_text("Get_app_status"), "Command Get_app_status not found");
}

TEST_F(Fixture, ArgumentErrorsNameKeyAndCommand) {
  CommandTable& t = backend.table;
  int runs = 0;
  // probe_args reads name, speed and exportDir in that order and returns on the first error, so
  // `runs` counts only the calls whose arguments all decoded.
  t.add("probe_args", Kind::Sync, [&](const Injected&, const Args& a) -> Reply {
    auto name = a.text("name");
    if (!name) return unexpected(name.error());
    auto speed = a.number("speed");
    if (!speed) return unexpected(speed.error());
    auto dir = a.text_or_null("exportDir");
    if (!dir) return unexpected(dir.error());
    ++runs;
    core::json::Json out = {{"name", *name}, {"speed", *speed}, {"dir", dir->value_or("<none>")}};
    return answer(out);
  });
  struct Case {
    const char* args;
    bool ok;
    const char* text;
  };
  const Case cases[] = {
      {R"({"speed":"2"})", false, "command probe_args missing required key name"},
      {R"({"name":"a","speed":"2"})", false,
       "invalid args `speed` for command `probe_args`: invalid type: string \"2\", expected f64"},
      {R"({"name":"a","speed":2,"exportDir":5})", false,
       "invalid args `exportDir` for command `probe_args`: invalid type: integer `5`, expected a string"},
      {R"({"name":"a","speed":2})", true, R"({"name":"a","speed":2.0,"dir":"<none>"})"},
      {R"({"name":" a ","speed":2,"exportDir":null,"app":1})", true, R"({"name":" a ","speed":2.0,"dir":"<none>"})"},
  };
  for (const auto& c : cases) {
    auto r = call("probe_args", c.args);
    ASSERT_TRUE(r);
    if (c.ok) {
      ASSERT_TRUE(r->has_value()) << c.args;
      EXPECT_EQ(r->value(), c.text);
    } else {
      ASSERT_FALSE(r->has_value()) << c.args;
      EXPECT_NE(r->error().value.get<std::string>().find(c.text), std::string::npos) << r->error().value.dump();
    }
  }
  // Only the two cases marked ok reach the body.
  EXPECT_EQ(runs, 2);
}

// Arguments are read up to a number of values, whatever their size in bytes: one more is the
// call's argument error, before the command runs.
TEST_F(Fixture, ArgumentsHoldABoundedNumberOfValues) {
  auto zeros = [](std::size_t n) {
    std::string text = R"({"x":[0)";
    for (std::size_t i = 1; i < n; ++i) text += ",0";
    return text + "]}";
  };
  // The object and its array are two values.
  auto within = call("get_app_status", zeros(kMaxArgValues - 2));
  ASSERT_TRUE(within);
  EXPECT_TRUE(within->has_value());
  const std::string beyond = zeros(kMaxArgValues - 1);
  auto refused = call("get_app_status", beyond);
  ASSERT_TRUE(refused);
  ASSERT_FALSE(refused->has_value());
  // The column is beyond.size() - 2, where the last zero sits before "]}": the error points at the
  // value that goes over the bound.
  EXPECT_EQ(refused->error().value, fmt::format("invalid args for command `get_app_status`: more than {} values at "
                                                "line 1 column {}",
                                                kMaxArgValues, beyond.size() - 2));
}

TEST_F(Fixture, TaskAnswersLaterAndFaultsBecomeRejections) {
  std::promise<void> release;
  auto gate = release.get_future().share();
  // slow holds its worker until the gate is released, so its answer is delayed.
  backend.table.add("slow", Kind::Task, [gate](const Injected&, const Args&) -> Reply {
    gate.wait();
    return answer(nullptr);
  });
  // A panic inside a body must come back as a rejection, not end the process.
  backend.table.add("broken", Kind::Sync, [](const Injected&, const Args&) -> Reply { panic("body broke"); });
  std::promise<Reply> p;
  auto f = p.get_future();
  ASSERT_TRUE(backend.table.invoke("slow", "{}", [&](Reply r) { p.set_value(std::move(r)); }));
  // The task has not answered; synchronous calls are still served meanwhile.
  EXPECT_EQ(f.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  auto b = call("broken", "{}");
  ASSERT_TRUE(b && !b->has_value());
  // Releasing the gate lets the task finish and answer null.
  release.set_value();
  EXPECT_EQ(f.get().value(), "null");
}

}  // namespace
}  // namespace vk::app
