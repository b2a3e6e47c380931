// Checks and installations against a loopback update host serving latest.json and payloads
// signed by the real minisign program, replacing a stand-in executable in a temporary folder.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sodium.h>

#include "app/services.hpp"
#include "commands/backend.hpp"
#include "core/app_handle_testing.hpp"
#include "core/log.hpp"
#include "updater/app_update.hpp"
#include "update_host.hpp"

namespace vk::updater {
namespace {
namespace fs = std::filesystem;
using namespace vk::updater::fixtures;

// Whether a release waits to be installed: taken out and put back, while nothing else uses it.
bool holds_release(PendingUpdate& pending) {
  std::optional<Release> release = pending.take();
  const bool held = release.has_value();
  pending.store(std::move(release));
  return held;
}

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
  // The text of a signature file given as base64.
  static std::string signature_text(const std::string& signature) {
    std::string text(signature.size(), '\0');
    std::size_t len = 0;
    sodium_base642bin(reinterpret_cast<unsigned char*>(text.data()), text.size(), signature.data(), signature.size(),
                      nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL);
    text.resize(len);
    return text;
  }
  // Base64 of a signature file whose text has `from` replaced by `to`.
  static std::string edit_signature(const std::string& signature, std::string_view from, std::string_view to) {
    std::string text = signature_text(signature);
    std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << text;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return base64(text);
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
  // The command's answer through the command table, as the page gets it.
  static app::Reply invoke(commands::Backend& backend, std::string_view command) {
    std::promise<app::Reply> reply;
    EXPECT_TRUE(backend.table.invoke(command, "{}", [&](app::Reply r) { reply.set_value(std::move(r)); }));
    return reply.get_future().get();
  }
  core::RecordingAppHandle app_{"", ""};
  std::mutex log_mu_;
  std::vector<std::string> log_lines_;
};

TEST_F(UpdateFlow, CheckOffersTheReleaseThroughTheCommandTable) {
  commands::Backend backend(std::make_shared<core::RecordingAppHandle>("", ""), 2);
  backend.table.injected().pending->configure(pending_.settings());
  auto call = [&](std::string_view command) { return invoke(backend, command); };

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
  EXPECT_TRUE(logged("check_app_update skipped by policy current=1.0.0 remote=2.0.0"));
  r = call("install_app_update");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().value, kNoPendingUpdate);
  expect_untouched();
}

// Running 1.0.0, after a check that found 1.0.1: what the next check makes of each release the
// host offers. A version that is no semantic version is refused with the parser's reason and keeps
// the release found before; one that the policy refuses is logged and leaves nothing to install;
// a host with nothing to offer (204) leaves nothing either, with no policy line.
TEST_F(UpdateFlow, TheChecksOwnVerdictOnTheOfferedVersion) {
  struct Case {
    std::string offered;  // the manifest's version; empty: the host answers 204 No Content
    std::string rejection;  // empty: the check answers null
    std::string policy_line;
    bool still_pending;
  };
  const std::string semver = "Remote version is not valid SemVer: ";
  const Case cases[] = {
      {"1.x.0", semver + "unexpected character 'x' while parsing minor version number", "", true},
      {"1.0.2.1", semver + "unexpected character '.' after patch version number", "", true},
      {"v1.0.2", semver + "unexpected character 'v' while parsing major version number", "", true},
      {"2.0.0", "", "check_app_update skipped by policy current=1.0.0 remote=2.0.0", false},
      {"1.0.0", "", "check_app_update skipped by policy current=1.0.0 remote=1.0.0", false},
      {"1.0.0-rc.1+build.7", "", "check_app_update skipped by policy current=1.0.0 remote=1.0.0-rc.1+build.7", false},
      {"", "", "", false},
  };
  commands::Backend backend(std::make_shared<core::RecordingAppHandle>("", ""), 2);
  backend.table.injected().pending->configure(pending_.settings());
  auto call = [&](std::string_view command) { return invoke(backend, command); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offered);
    host_.set_manifest(manifest("1.0.1", sig_prehashed_));
    ASSERT_TRUE(call("check_app_update").has_value());
    ASSERT_TRUE(holds_release(*backend.table.injected().pending));
    {
      log::flush();
      std::lock_guard lock(log_mu_);
      log_lines_.clear();
    }
    if (c.offered.empty()) {
      host_.set_manifest("", 204);
    } else {
      host_.set_manifest(manifest(c.offered, sig_prehashed_));
    }
    const app::Reply r = call("check_app_update");
    if (c.rejection.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().value.dump();
      EXPECT_EQ(*r, "null");
    } else {
      ASSERT_FALSE(r.has_value()) << *r;
      EXPECT_EQ(r.error().value, c.rejection);
    }
    if (c.policy_line.empty()) {
      log::flush();
      std::lock_guard lock(log_mu_);
      for (const auto& l : log_lines_) EXPECT_EQ(l.find("skipped by policy"), std::string::npos) << l;
    } else {
      EXPECT_TRUE(logged(c.policy_line));
    }
    EXPECT_EQ(holds_release(*backend.table.injected().pending), c.still_pending);
  }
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
  EXPECT_TRUE(holds_release(pending_));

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
    EXPECT_FALSE(holds_release(pending_));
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

// The signature covers the trusted comment, and whatever that comment says is accepted: the one
// minisign writes when the publisher gives none, one naming another version, any text.
TEST_F(UpdateFlow, SignaturesInstallWhateverTheirTrustedComment) {
  fs::path staged = dir_ / "release.bin";
  struct Case {
    std::string name;
    bool legacy;
    std::optional<std::string> comment;
  };
  const Case cases[] = {
      {"minisign's own comment", false, std::nullopt},
      {"minisign's own comment, plain Ed25519", true, std::nullopt},
      {"another version named", false, "release of the day version:1.0.0"},
      {"accented and CJK text", true, "Päivän julkaisu 更新版"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(target_, "#!/bin/sh\necho old\n");
    std::string signature = signer_.sign_with_comment(staged, c.legacy, c.comment);
    if (!c.comment) {
      EXPECT_NE(signature_text(signature).find("\ntrusted comment: timestamp:"), std::string::npos);
    }
    host_.set_manifest(manifest("1.0.1", signature));
    ASSERT_TRUE(check_app_update(pending_).has_value());
    core::RecordingAppHandle app("", "");
    auto installed = install_app_update(app, pending_);
    ASSERT_TRUE(installed.has_value()) << installed.error();
    EXPECT_EQ(read_file(target_), release_);
  }
}

TEST_F(UpdateFlow, RefusedInstallationsLeaveTheProgramAndNothingPending) {
  std::string tampered = release_;
  tampered[tampered.size() / 2] ^= 0x01;
  host_.put("tampered", tampered);
  fs::path staged = dir_ / "release.bin";
  std::string foreign = stranger_.sign(staged, false);
  std::string truncated = sig_prehashed_.substr(0, sig_prehashed_.size() / 2);
  // The trusted comment edited after signing, in our comment and in minisign's own.
  std::string recommented = edit_signature(sig_prehashed_, "release of the day", "release of the DAY");
  std::string own_comment = signer_.sign_with_comment(staged, true, std::nullopt);
  std::string own_recommented = edit_signature(own_comment, "file:release.bin", "file:release.bim");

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
      {"minisign's own trusted comment changed", "vola-kesti-1.0.1", own_recommented,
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

// Plain http reaches this machine only: a host name that is not a loopback name is refused before
// anything is sent to it, whether it is the manifest address, the download address or any address
// a redirect leads to; so is a redirect to a local file. The names outside this machine are pinned
// to 127.0.0.1, so that nothing would leave it even if the refusal came too late: at the update
// host's port they stand in for a remote host; at the default port nothing listens, and reaching
// it would show up as a failed connection.
TEST_F(UpdateFlow, PlainHttpIsRefusedForAnyHostButThisMachine) {
  const std::string port = host_.base().substr(host_.base().rfind(':') + 1);
  const std::string remote = "http://updates.invalid:" + port;
  const std::string local = "http://localhost:" + port;
  Settings s = pending_.settings();
  s.pinned_hosts = {"updates.invalid:" + port + ":127.0.0.1", "updates.invalid:80:127.0.0.1",
                    "127.0.0.1.evil.invalid:" + port + ":127.0.0.1", "127.1.1.1.example.invalid:" + port + ":127.0.0.1"};
  auto refusal = [](const std::string& url) {
    return fmt::format("Refused the address {}: updates are fetched over https only", url);
  };
  // A chain of `n` redirects from the update host to the release.
  auto redirects = [&](int n) {
    std::string path = "/files/vola-kesti-1.0.1";
    while (n-- > 0) path = host_.redirect(host_.base() + path);
    return host_.base() + path;
  };
  struct Case {
    std::string name, base, download, check_error, install_error;
  };
  std::vector<Case> cases = {
      {"manifest at a remote plain-http host", remote, host_.base() + "/files/vola-kesti-1.0.1",
       "Could not fetch the update manifest: " + refusal(remote + "/updater-v1/latest.json"), ""},
      {"manifest redirected to a remote plain-http host",
       host_.base() + host_.redirect(remote + "/updater-v1/latest.json"), "",
       "Could not fetch the update manifest: " + refusal(remote + "/updater-v1/latest.json"), ""},
      {"download at a remote plain-http host", host_.base(), remote + "/files/vola-kesti-1.0.1", "",
       "Download failed: " + refusal(remote + "/files/vola-kesti-1.0.1")},
      {"download redirected to a remote plain-http host", host_.base(),
       host_.base() + host_.redirect(remote + "/files/vola-kesti-1.0.1"), "",
       "Download failed: " + refusal(remote + "/files/vola-kesti-1.0.1")},
      {"manifest at the default port of a remote plain-http host", "http://updates.invalid", "",
       "Could not fetch the update manifest: " + refusal("http://updates.invalid/updater-v1/latest.json"), ""},
      {"manifest redirected to a file", host_.base() + host_.redirect("file:///etc/passwd"), "",
       "Could not fetch the update manifest: " + refusal("file:///etc/passwd"), ""},
      {"download at the default port of a remote plain-http host", host_.base(), "http://updates.invalid/x", "",
       "Download failed: " + refusal("http://updates.invalid/x")},
      {"download redirected to the default port of a remote plain-http host", host_.base(),
       host_.base() + host_.redirect("http://updates.invalid/x"), "", "Download failed: " + refusal("http://updates.invalid/x")},
      {"download redirected to a file", host_.base(), host_.base() + host_.redirect("file:///etc/passwd"), "",
       "Download failed: " + refusal("file:///etc/passwd")},
      {"download through five redirects", host_.base(), redirects(5), "", ""},
      {"download through six redirects", host_.base(), redirects(6), "", "Download failed: Maximum (5) redirects followed"},
      {"download redirected from 127.0.0.1 to localhost", host_.base(),
       host_.base() + host_.redirect(local + "/files/vola-kesti-1.0.1"), "", ""},
      {"everything at localhost", local, local + "/files/vola-kesti-1.0.1", "", ""},
  };
  // Remote names that only begin like a loopback address, in any letter case of the scheme.
  for (const std::string& lookalike : {"http://127.0.0.1.evil.invalid:" + port, "HTTP://127.1.1.1.example.invalid:" + port}) {
    const std::string file = lookalike + "/files/vola-kesti-1.0.1";
    // The address that a redirect names comes back with its scheme in lower case.
    const std::string redirected = "http" + lookalike.substr(4);
    cases.push_back({lookalike + " as the manifest host", lookalike, host_.base() + "/files/vola-kesti-1.0.1",
                     "Could not fetch the update manifest: " + refusal(lookalike + "/updater-v1/latest.json"), ""});
    cases.push_back({lookalike + " as a redirect of the manifest", host_.base() + host_.redirect(lookalike + "/updater-v1/latest.json"),
                     "", "Could not fetch the update manifest: " + refusal(redirected + "/updater-v1/latest.json"), ""});
    cases.push_back({lookalike + " as the download", host_.base(), file, "", "Download failed: " + refusal(file)});
    cases.push_back({lookalike + " as a redirect of the download", host_.base(), host_.base() + host_.redirect(file), "",
                     "Download failed: " + refusal(redirected + "/files/vola-kesti-1.0.1")});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pending_.store(std::nullopt);
    write_file(target_, "#!/bin/sh\necho old\n");
    s.base = c.base;
    pending_.configure(s);
    host_.set_manifest(fmt::format(R"({{"version":"1.0.1","url":"{}","signature":"{}"}})", c.download, sig_prehashed_));
    const int requests_before = host_.manifest_requests();
    auto checked = check_app_update(pending_);
    if (!c.check_error.empty()) {
      ASSERT_FALSE(checked.has_value());
      EXPECT_EQ(checked.error(), c.check_error);
      EXPECT_EQ(host_.manifest_requests(), requests_before);  // refused before the request was sent
      EXPECT_FALSE(holds_release(pending_));
      continue;
    }
    ASSERT_TRUE(checked.has_value() && checked->has_value()) << (checked ? "no release" : checked.error());
    core::RecordingAppHandle app("", "");
    auto installed = install_app_update(app, pending_);
    if (!c.install_error.empty()) {
      ASSERT_FALSE(installed.has_value());
      EXPECT_EQ(installed.error(), c.install_error);
      EXPECT_TRUE(app.events().empty());
      expect_untouched();
    } else {
      ASSERT_TRUE(installed.has_value()) << installed.error();
      EXPECT_EQ(read_file(target_), release_);
    }
  }
}

// The download's ceiling holds against the announced size (refused before any byte is kept) and
// against the bytes received when nothing is announced; a release of exactly the ceiling passes.
TEST_F(UpdateFlow, DownloadsAreHeldToTheSizeCeiling) {
  struct Case {
    bool with_length;
    std::uint64_t ceiling;
    std::string error;
    bool progress;
  };
  const std::uint64_t size = release_.size();
  const Case cases[] = {
      {true, size - 1, fmt::format("Download refused: the update announces {} bytes, more than the {} allowed", size, size - 1), false},
      {false, size - 1, fmt::format("Download refused: the update is larger than the {} bytes allowed", size - 1), true},
      {false, 10'000, "Download refused: the update is larger than the 10000 bytes allowed", false},
      {true, size, "", true},
      {false, size, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("Content-Length {}, ceiling {}", c.with_length, c.ceiling));
    write_file(target_, "#!/bin/sh\necho old\n");
    Settings s = pending_.settings();
    s.max_download_bytes = c.ceiling;
    pending_.configure(s);
    host_.send_length(c.with_length);
    host_.set_manifest(manifest("1.0.1", sig_prehashed_));
    ASSERT_TRUE(check_app_update(pending_).has_value());
    core::RecordingAppHandle app("", "");
    auto installed = install_app_update(app, pending_);
    if (c.error.empty()) {
      ASSERT_TRUE(installed.has_value()) << installed.error();
      EXPECT_EQ(read_file(target_), release_);
      continue;
    }
    ASSERT_FALSE(installed.has_value());
    EXPECT_EQ(installed.error(), c.error);
    for (const auto& [event, payload] : app.events()) EXPECT_LE(payload["downloaded"].get<std::uint64_t>(), c.ceiling);
    if (c.progress) {
      EXPECT_FALSE(app.events().empty());
    }
    expect_untouched();
  }
}

// A host that stops sending, and one that keeps sending but far too slowly to be of use, are given
// up once the transfer has averaged under the floor for the stall time-out. The trickling host
// sends about 15 bytes a second at most, and less on a loaded machine, so the verdict does not
// depend on the machine's speed. Each row has a host of its own, which holds the rest of the body
// until the installation has answered, so the outcome depends on no timing.
TEST_F(UpdateFlow, StalledAndTricklingDownloadsAreGivenUp) {
  struct Case {
    std::string name, route;
    std::optional<std::uint64_t> last_downloaded;  // the progress reached before the host fell silent
  };
  const Case cases[] = {
      {"stalled after its first piece", "stalled", 1000},
      {"trickling", "trickle", std::nullopt},
  };
  Settings s = pending_.settings();
  s.stall_timeout = std::chrono::seconds(1);
  pending_.configure(s);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateHost slow;
    slow.put("vola-kesti-1.0.1", release_);
    host_.set_manifest(fmt::format(R"({{"version":"1.0.1","url":"{}/{}/vola-kesti-1.0.1","signature":"{}"}})",
                                   slow.base(), c.route, sig_prehashed_));
    ASSERT_TRUE(check_app_update(pending_).has_value());
    core::RecordingAppHandle app("", "");
    auto installed = install_app_update(app, pending_);
    slow.open_gate();
    ASSERT_FALSE(installed.has_value());
    EXPECT_TRUE(installed.error().starts_with("Download failed: Operation too slow")) << installed.error();
    auto events = app.events();
    for (const auto& [event, payload] : events) EXPECT_EQ(event, kProgressEvent);  // never finished
    if (c.last_downloaded) {
      ASSERT_FALSE(events.empty());  // the first piece arrived, then nothing
      EXPECT_EQ(events.back().second["downloaded"], *c.last_downloaded);
    }
    expect_untouched();
  }
}

// A Content-Length that is not a decimal number announces nothing: the download goes on to the
// end of the body with contentLength null. A decimal one that the body falls short of is refused.
TEST_F(UpdateFlow, ContentLengthThatIsNotADecimalNumberIsUnknown) {
  const std::string size = std::to_string(release_.size());
  struct Case {
    std::string header;
    core::json::Json announced;
    std::string error;
  };
  const Case cases[] = {
      {"12abc", nullptr, ""},
      {"0x10", nullptr, ""},
      {"-5", nullptr, ""},
      {"1e3", nullptr, ""},
      {"99999999999999999999999", nullptr, ""},
      {"%20" + size + "%20", release_.size(), ""},
      {size + "0", release_.size() * 10,
       fmt::format("Download failed: received {} of the {}0 bytes announced", size, size)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    write_file(target_, "#!/bin/sh\necho old\n");
    host_.set_manifest(fmt::format(R"({{"version":"1.0.1","url":"{}/length/{}/vola-kesti-1.0.1","signature":"{}"}})",
                                   host_.base(), c.header, sig_prehashed_));
    ASSERT_TRUE(check_app_update(pending_).has_value());
    core::RecordingAppHandle app("", "");
    auto installed = install_app_update(app, pending_);
    auto events = app.events();
    ASSERT_GE(events.size(), 2u);
    for (std::size_t i = 0; i + 1 < events.size(); ++i) EXPECT_EQ(events[i].second["contentLength"], c.announced);
    if (c.error.empty()) {
      ASSERT_TRUE(installed.has_value()) << installed.error();
      EXPECT_EQ(events.back().first, kFinishedEvent);
      EXPECT_EQ(read_file(target_), release_);
    } else {
      ASSERT_FALSE(installed.has_value());
      EXPECT_EQ(installed.error(), c.error);
      expect_untouched();
    }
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
  EXPECT_TRUE(holds_release(pending_));
  expect_untouched();
}

}  // namespace
}  // namespace vk::updater
