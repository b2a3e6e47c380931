// Checks and installations against a loopback update host serving latest.json and payloads
// signed by the real minisign program, replacing a stand-in executable in a temporary folder.
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sodium.h>

#include "app/services.hpp"
#include "core/app_handle_testing.hpp"
#include "core/log.hpp"
#include "updater/app_update.hpp"
#include "update_host.hpp"

namespace vk::updater {
namespace {
namespace fs = std::filesystem;
using namespace vk::updater::fixtures;

class UpdateFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "keys");
    fs::create_directories(dir_ / "app");
    signer_ = make_key_pair(dir_ / "keys", "signer");
    stranger_ = make_key_pair(dir_ / "keys", "stranger");
    // The stand-in for the installed program.
    target_ = dir_ / "app" / "vola-kesti";
    write_file(target_, "#!/bin/sh\necho old\n");
    fs::permissions(target_, fs::perms(0755));
    // The new release: a runnable script padded to span many chunks.
    release_ = "#!/bin/sh\necho new-release\nexit 0\n#" + std::string(150'000, 'x') + "\n";
    fs::path staged = dir_ / "release.bin";
    write_file(staged, release_);
    sig_prehashed_ = signer_.sign(staged, false);
    sig_legacy_ = signer_.sign(staged, true);
    host_.put("vola-kesti-1.0.1", release_);

    Settings s;
    s.base = host_.base();
    s.pubkey = signer_.pubkey_b64();
    s.install_target = target_;
    pending_.configure(s);

    log::Config config;
    config.to_stdout = false;
    config.page = [this](const std::string& line, int) {
      std::lock_guard lock(log_mu_);
      log_lines_.push_back(line);
    };
    log::configure(config);
  }
  void TearDown() override {
    log::shutdown();
  }

  std::string manifest(std::string_view version, const std::string& signature,
                       std::string_view file = "vola-kesti-1.0.1", std::string_view platform = "linux-x86_64") const {
    return fmt::format(R"({{"version":"{}","notes":"Faster exports","pub_date":"2025-01-02T09:05:00.25Z",
      "platforms":{{"{}":{{"url":"{}/files/{}","signature":"{}"}}}}}})",
                       version, platform, host_.base(), file, signature);
  }
  // The installed program is still the stand-in, and nothing else was left beside it.
  void expect_untouched() const {
    EXPECT_EQ(read_file(target_), "#!/bin/sh\necho old\n");
    std::size_t entries = std::distance(fs::directory_iterator(dir_ / "app"), fs::directory_iterator());
    EXPECT_EQ(entries, 1u);
  }
  bool logged(std::string_view text) {
    log::flush();
    std::lock_guard lock(log_mu_);
    const std::string record = "[INFO][vola_kesti_lib::commands::updater] " + std::string(text);
    for (const auto& l : log_lines_)
      if (l.ends_with(record)) return true;
    return false;
  }

  test_support::TempDir dir_{"update"};
  fs::path target_;
  KeyPair signer_, stranger_;
  std::string release_, sig_prehashed_, sig_legacy_;
  UpdateHost host_;
  PendingUpdate pending_;
  core::RecordingAppHandle app_{"", ""};
  std::mutex log_mu_;
  std::vector<std::string> log_lines_;
};

TEST_F(UpdateFlow, CheckOffersTheReleaseThroughTheCommandTable) {
  app::Backend backend(std::make_shared<core::RecordingAppHandle>("", ""), 2);
  backend.table.injected().pending->configure(pending_.settings());
  auto call = [&](std::string_view command) {
    std::promise<app::Reply> reply;
    EXPECT_TRUE(backend.table.invoke(command, "{}", [&](app::Reply r) { reply.set_value(std::move(r)); }));
    return reply.get_future().get();
  };

  host_.set_manifest(manifest("1.0.1", sig_prehashed_));
  app::Reply r = call("check_app_update");
  ASSERT_TRUE(r.has_value()) << r.error().value.dump();
  EXPECT_EQ(*r, R"({"version":"1.0.1","currentVersion":"1.0.0","notes":"Faster exports","date":"2025-01-02 9:05:00.25 +00:00:00"})");
  EXPECT_TRUE(logged(fmt::format("check_app_update current=1.0.0 endpoint={}/updater-v1/latest.json", host_.base())));

  // Neither notes nor a date: both answer null.
  host_.set_manifest(fmt::format(R"({{"version":"1.0.2","url":"{}/files/x","signature":"s"}})", host_.base()));
  r = call("check_app_update");
  ASSERT_TRUE(r.has_value()) << r.error().value.dump();
  EXPECT_EQ(*r, R"({"version":"1.0.2","currentVersion":"1.0.0","notes":null,"date":null})");

  // A release of another major version is refused by the policy: null, and nothing to install.
  host_.set_manifest(manifest("2.0.0", sig_prehashed_));
  r = call("check_app_update");
  ASSERT_TRUE(r.has_value()) << r.error().value.dump();
  EXPECT_EQ(*r, "null");
  r = call("install_app_update");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().value, kNoPendingUpdate);
  expect_untouched();
}

TEST_F(UpdateFlow, FailedCheckKeepsTheEarlierRelease) {
  host_.set_manifest(manifest("1.0.1", sig_prehashed_));
  auto first = check_app_update(pending_);
  ASSERT_TRUE(first.has_value() && first->has_value());

  host_.set_manifest("{}", 503);
  auto failed = check_app_update(pending_);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "Update manifest request failed with status: 503");
  host_.set_manifest(manifest("1.0.1", sig_prehashed_, "vola-kesti-1.0.1", "windows-x86_64"));
  failed = check_app_update(pending_);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "The update manifest has no release for platform linux-x86_64");
  EXPECT_TRUE(pending_.has_release());

  auto installed = install_app_update(app_, pending_);
  ASSERT_TRUE(installed.has_value()) << installed.error();
  EXPECT_EQ(read_file(target_), release_);
}

TEST_F(UpdateFlow, InstallStreamsProgressVerifiesAndReplacesTheProgram) {
  struct Case {
    bool with_length, legacy_signature;
  };
  for (Case c : {Case{true, false}, Case{false, true}, Case{false, false}, Case{true, true}}) {
    SCOPED_TRACE(fmt::format("Content-Length {}, {} signature", c.with_length, c.legacy_signature ? "Ed" : "ED"));
    write_file(target_, "#!/bin/sh\necho old\n");
    core::RecordingAppHandle app("", "");
    host_.send_length(c.with_length);
    host_.set_manifest(manifest("1.0.1", c.legacy_signature ? sig_legacy_ : sig_prehashed_));
    ASSERT_TRUE(check_app_update(pending_).has_value());

    auto installed = install_app_update(app, pending_);
    ASSERT_TRUE(installed.has_value()) << installed.error();
    EXPECT_FALSE(pending_.has_release());
    EXPECT_TRUE(logged("install_app_update version=1.0.1"));

    auto events = app.events();
    ASSERT_GE(events.size(), 3u);  // several chunks, then the end of the download
    std::uint64_t previous = 0;
    for (std::size_t i = 0; i + 1 < events.size(); ++i) {
      EXPECT_EQ(events[i].first, kProgressEvent);
      std::uint64_t downloaded = events[i].second["downloaded"];
      EXPECT_GT(downloaded, previous);
      previous = downloaded;
      EXPECT_EQ(events[i].second["contentLength"],
                c.with_length ? core::json::Json(release_.size()) : core::json::Json(nullptr));
      EXPECT_EQ(core::json::compact(events[i].second).rfind("{\"downloaded\":", 0), 0u);
    }
    EXPECT_EQ(previous, release_.size());
    EXPECT_EQ(events.back().first, kFinishedEvent);
    EXPECT_TRUE(events.back().second.is_null());

    EXPECT_EQ(read_file(target_), release_);
    EXPECT_EQ(std::system(fmt::format("'{}' >/dev/null", target_.string()).c_str()), 0);
    std::size_t entries = std::distance(fs::directory_iterator(dir_ / "app"), fs::directory_iterator());
    EXPECT_EQ(entries, 1u);
  }
}

TEST_F(UpdateFlow, RefusedInstallationsLeaveTheProgramAndNothingPending) {
  std::string tampered = release_;
  tampered[tampered.size() / 2] ^= 0x01;
  host_.put("tampered", tampered);
  fs::path staged = dir_ / "release.bin";
  std::string foreign = stranger_.sign(staged, false);
  std::string truncated = sig_prehashed_.substr(0, sig_prehashed_.size() / 2);
  // The trusted comment edited after signing.
  std::string sig_text(sig_prehashed_.size(), '\0');
  std::size_t sig_len = 0;
  sodium_base642bin(reinterpret_cast<unsigned char*>(sig_text.data()), sig_text.size(), sig_prehashed_.data(),
                    sig_prehashed_.size(), nullptr, &sig_len, nullptr, sodium_base64_VARIANT_ORIGINAL);
  sig_text.resize(sig_len);
  sig_text.replace(sig_text.find("release of the day"), 18, "release of the DAY");
  std::string recommented = base64(sig_text);

  struct Case {
    std::string name, file, signature;
    std::string error;  // the whole text, or its start when it names run-time values
    bool downloads;
  };
  const Case cases[] = {
      {"one byte changed", "tampered", sig_prehashed_,
       "Signature verification failed: the signature does not match the downloaded file", true},
      {"another key", "vola-kesti-1.0.1", foreign, "Signature verification failed: the signature was made with key ", true},
      {"truncated signature", "vola-kesti-1.0.1", truncated, "Signature verification failed: ", true},
      {"trusted comment changed", "vola-kesti-1.0.1", recommented,
       "Signature verification failed: the trusted comment's signature does not match", true},
      {"missing download", "gone", sig_prehashed_, "Download request failed with status: 404", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core::RecordingAppHandle app("", "");
    host_.set_manifest(manifest("1.0.1", c.signature, c.file));
    ASSERT_TRUE(check_app_update(pending_).has_value());
    auto installed = install_app_update(app, pending_);
    ASSERT_FALSE(installed.has_value());
    EXPECT_TRUE(installed.error().starts_with(c.error)) << installed.error();
    auto events = app.events();
    if (c.downloads) {
      ASSERT_FALSE(events.empty());
      EXPECT_EQ(events.back().first, kFinishedEvent);
    } else {
      EXPECT_TRUE(events.empty());  // a refused download reports no progress and no end
    }
    expect_untouched();

    auto again = install_app_update(app, pending_);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), kNoPendingUpdate);
  }
}

TEST_F(UpdateFlow, CheckAgainstAnUnreachableHostRejectsAndChangesNothing) {
  host_.set_manifest(manifest("1.0.1", sig_prehashed_));
  ASSERT_TRUE(check_app_update(pending_).has_value());
  Settings s = pending_.settings();
  s.base = "http://127.0.0.1:1";  // nothing listens there
  pending_.configure(s);
  auto failed = check_app_update(pending_);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().starts_with("Could not fetch the update manifest: ")) << failed.error();
  EXPECT_TRUE(pending_.has_release());
  expect_untouched();
}

}  // namespace
}  // namespace vk::updater
