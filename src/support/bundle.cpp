#include "support/bundle.hpp"

#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "core/identity.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "platform/files.hpp"
#include "support/log_dir.hpp"

namespace vk::support {
namespace fs = std::filesystem;
namespace json = core::json;
using core::JobError;

namespace {
constexpr std::string_view kTarget = "vola_kesti_lib::support";
constexpr std::string_view kWriteFailed = "Could not write the support zip.";
constexpr std::string_view kFallbackLogName = "log.txt";
// zlib's default level; libzip's own default for Deflate is the maximum, 9.
constexpr zip_uint32_t kDeflateLevel = 6;
// The most read from a log file at once while its entry is compressed.
constexpr zip_uint64_t kReadChunk = 64 * 1024;
constexpr std::string_view kNote =
    "Local diagnostics only: app details and recent log files from this computer. No video files are included.";

JobError failed(std::string_view message, std::string technical) {
  return JobError::failed_with_technical(std::string(message), std::move(technical));
}

// The text after the last dot of the file name; none when there is no dot or the only dot leads.
std::optional<std::string> extension_of(const fs::path& path) {
  const std::string name = path.filename().native();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

std::uint64_t unix_seconds(std::chrono::system_clock::time_point t) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  return s > 0 ? static_cast<std::uint64_t>(s) : 0;
}

// Sets the archive's common options on the entry just added at `index`; on failure the entry is
// taken out again, so a refused entry never lands with other options.
Expected<void, std::string> set_entry_options(zip_t* archive, zip_int64_t index, const EntryOptions& options) {
  const auto i = static_cast<zip_uint64_t>(index);
  if (zip_set_file_compression(archive, i, ZIP_CM_DEFLATE, kDeflateLevel) != 0 ||
      zip_file_set_dostime(archive, i, options.dos_time, options.dos_date, 0) != 0 ||
      zip_file_set_external_attributes(archive, i, 0, ZIP_OPSYS_UNIX, (0100644u) << 16) != 0) {
    std::string text = zip_strerror(archive);
    zip_delete(archive, i);
    return unexpected(std::move(text));
  }
  return {};
}

// Adds `source` as entry `name`; the archive owns the source afterwards, and frees it here when
// the entry is refused.
Expected<void, std::string> add_source(zip_t* archive, const std::string& name, zip_source_t* source,
                                       const EntryOptions& options) {
  const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_GUESS);
  if (index < 0) {
    std::string text = zip_strerror(archive);
    zip_source_free(source);
    return unexpected(std::move(text));
  }
  return set_entry_options(archive, index, options);
}

// Starts an entry holding `bytes` with the archive's common options.
Expected<void, std::string> add_entry(zip_t* archive, const std::string& name, std::string_view bytes,
                                      const EntryOptions& options) {
  // libzip reads the data when the archive is finished, and frees it then.
  void* copy = std::malloc(bytes.empty() ? 1 : bytes.size());
  if (!copy) return unexpected(std::string("out of memory"));
  std::memcpy(copy, bytes.data(), bytes.size());
  zip_source_t* source = zip_source_buffer(archive, copy, bytes.size(), 1);
  if (!source) {
    std::free(copy);
    return unexpected(std::string(zip_strerror(archive)));
  }
  return add_source(archive, name, source, options);
}

// The content of one log entry: an optional header line, then the open file from `start` to its
// end. libzip pulls it in small pieces only while it finishes the archive, so no log is held in
// memory; the file stays open (and readable even if it is deleted meanwhile) until libzip frees
// the source.
struct LogTail {
  platform::InputFile file;
  std::uint64_t start = 0;
  std::string header;
  std::uint64_t sent = 0;  // of the header and the file's bytes together
  zip_error_t error{};

  LogTail(platform::InputFile f, std::uint64_t from, std::string head)
      : file(std::move(f)), start(from), header(std::move(head)) {
    zip_error_init(&error);
  }
  LogTail(const LogTail&) = delete;
  LogTail& operator=(const LogTail&) = delete;
  ~LogTail() { zip_error_fini(&error); }

  zip_int64_t fail(int zip_code, const std::error_code& ec) {
    zip_error_set(&error, zip_code, ec.value());
    return -1;
  }

  zip_int64_t run(void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    switch (cmd) {
      case ZIP_SOURCE_OPEN:
        // libzip may read a source more than once; every reading starts at the top.
        sent = 0;
        return 0;
      case ZIP_SOURCE_READ: {
        char* out = static_cast<char*>(data);
        if (sent < header.size()) {
          const std::size_t n = std::min<std::size_t>(len, header.size() - sent);
          std::memcpy(out, header.data() + sent, n);
          sent += n;
          return static_cast<zip_int64_t>(n);
        }
        const std::size_t want = static_cast<std::size_t>(std::min<zip_uint64_t>(len, kReadChunk));
        auto n = file.read_at(start + (sent - header.size()), out, want);
        if (!n) return fail(ZIP_ER_READ, n.error());
        sent += *n;
        return static_cast<zip_int64_t>(*n);
      }
      case ZIP_SOURCE_CLOSE:
        return 0;
      case ZIP_SOURCE_STAT: {
        auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &error);
        if (!st) return -1;
        // A known size keeps the entry out of ZIP64; a file that grows later still ends up whole,
        // as libzip takes the final size from what it read.
        auto now = file.size();
        if (!now) return fail(ZIP_ER_READ, now.error());
        zip_stat_init(st);
        st->size = header.size() + (*now > start ? *now - start : 0);
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&error, data, len);
      case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SUPPORTS, -1);
      default:
        zip_error_set(&error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  }

  static zip_int64_t callback(void* userdata, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto* self = static_cast<LogTail*>(userdata);
    if (cmd == ZIP_SOURCE_FREE) {
      std::unique_ptr<LogTail> owned(self);  // the last command: the file closes here
      return 0;
    }
    return self->run(data, len, cmd);
  }
};

// The newest logs of `dir`, leaving out the bundle's own files: a bundle saved into the log folder
// bears the product's name, and its partial file would otherwise be packed into itself.
std::vector<fs::path> newest_logs(const fs::path& dir, const std::vector<fs::path>& own) {
  auto logs = list_log_files(dir);
  std::erase_if(logs, [&](const fs::path& log) {
    return std::any_of(own.begin(), own.end(), [&](const fs::path& mine) {
      std::error_code ec;
      return fs::equivalent(log, mine, ec);
    });
  });
  if (logs.size() > kBundleLogLimit) logs.resize(kBundleLogLimit);
  return logs;
}

struct ArchiveCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

// The bundle while it is written, under its temporary name. libzip writes entries only when an
// archive is closed, and a failure then loses every entry added since it was opened; so the
// writer commits (closes) after each step and opens the written file again for the next. What it
// has not committed is discarded, and unless the file was put in place of the target, the
// temporary file is taken away again: a half-made bundle is of no use to anyone and would only
// puzzle the user who finds it.
class ZipWriter {
 public:
  explicit ZipWriter(fs::path path) : path_(std::move(path)) {}
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;
  ~ZipWriter() {
    archive_.reset();
    std::error_code ec;
    if (!placed_ && created_) fs::remove(path_, ec);
  }

  // Starts the file afresh, replacing one that an earlier export left behind.
  core::JobResult<void> create() {
    std::error_code ignored;
    fs::remove(path_, ignored);
    if (auto created = platform::write_file(path_, ""); !created)
      return unexpected(failed("Could not create the support zip file.", created.error()));
    created_ = true;
    if (auto opened = open_archive(ZIP_CREATE | ZIP_TRUNCATE); !opened)
      return unexpected(failed("Could not create the support zip file.", opened.error()));
    return {};
  }

  // The open archive; after a commit, the written file opened again.
  Expected<zip_t*, std::string> archive() {
    if (!archive_) {
      if (auto opened = open_archive(0); !opened) return unexpected(opened.error());
    }
    return archive_.get();
  }

  // Writes the entries added since the archive was opened. After a failure the file keeps what the
  // last commit wrote.
  Expected<void, std::string> commit() {
    if (zip_close(archive_.get()) != 0) {
      std::string text = zip_strerror(archive_.get());
      archive_.reset();
      return unexpected(std::move(text));
    }
    archive_.release();  // closed: nothing left to discard
    return {};
  }

  // Puts the written file in place of `target`, deleting whatever was there first.
  core::JobResult<void> place(const fs::path& target) {
    archive_.reset();  // still open only when nothing was added since the last commit
    std::error_code ignored;
    if (fs::symlink_status(target, ignored).type() != fs::file_type::not_found) fs::remove(target, ignored);
    if (auto renamed = platform::rename_file(path_, target); !renamed)
      return unexpected(failed("Could not finalize the support zip.", renamed.error()));
    placed_ = true;
    return {};
  }

 private:
  Expected<void, std::string> open_archive(int flags) {
    int open_error = 0;
    archive_.reset(zip_open(path_.c_str(), flags, &open_error));
    if (archive_) return {};
    zip_error_t error;
    zip_error_init_with_code(&error, open_error);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return unexpected(std::move(text));
  }

  fs::path path_;
  Archive archive_;
  bool created_ = false;
  bool placed_ = false;
};

// meta.json's bytes: the program's metadata, pretty-printed.
core::JobResult<std::string> metadata_bytes(std::chrono::system_clock::time_point now) {
  const SupportMeta meta{std::string(identity::kProductName), std::string(identity::kVersion),
                         std::string(identity::kIdentifier),  std::string(identity::kOs),
                         std::string(identity::kArch),        unix_seconds(now),
                         std::string(kNote)};
  try {
    return json::pretty(to_json(meta), json::InvalidText::Refuse);
  } catch (const std::exception& e) {
    return unexpected(failed("Could not build support metadata.", e.what()));
  }
}

// README.txt and meta.json, committed together.
core::JobResult<void> add_fixed_entries(ZipWriter& zip, const std::string& readme, const std::string& meta,
                                        const EntryOptions& options) {
  auto archive = zip.archive();
  if (!archive) return unexpected(failed(kWriteFailed, archive.error()));
  if (auto r = add_entry(*archive, "README.txt", readme, options); !r) return unexpected(failed(kWriteFailed, r.error()));
  if (auto r = add_entry(*archive, "meta.json", meta, options); !r) return unexpected(failed(kWriteFailed, r.error()));
  if (auto r = zip.commit(); !r) return unexpected(failed(kWriteFailed, r.error()));
  return {};
}
}  // namespace

json::Json to_json(const SupportMeta& m) {
  json::Json out = json::Json::object();
  out["appName"] = m.app_name;
  out["appVersion"] = m.app_version;
  out["identifier"] = m.identifier;
  out["os"] = m.os;
  out["arch"] = m.arch;
  out["exportedAtUnix"] = m.exported_at_unix;
  out["note"] = m.note;
  return out;
}

json::Json to_json(const SupportZipResult& r) {
  json::Json out = json::Json::object();
  out["zipPath"] = r.zip_path;
  out["logDir"] = r.log_dir;
  out["filesIncluded"] = r.files_included;
  return out;
}

EntryOptions entry_options_at(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const int y = static_cast<int>(ymd.year());
  if (y < 1980 || y > 2107) return {};
  const hh_mm_ss hms{floor<seconds>(t - day)};
  EntryOptions o;
  o.dos_date = static_cast<std::uint16_t>(((y - 1980) << 9) | (static_cast<unsigned>(ymd.month()) << 5) |
                                          static_cast<unsigned>(ymd.day()));
  o.dos_time = static_cast<std::uint16_t>((hms.hours().count() << 11) | (hms.minutes().count() << 5) |
                                          (hms.seconds().count() / 2));
  return o;
}

bool is_log_file(const fs::path& path) {
  if (auto ext = extension_of(path); ext && ext->size() == 3 &&
                                     (core::text::ascii_iequals(*ext, "txt") || core::text::ascii_iequals(*ext, "log")))
    return true;
  const std::string name = path.filename().native();
  if (!core::text::is_utf8(name)) return false;
  return name.find("vola-kesti") != std::string::npos || name.find("VolaKesti") != std::string::npos;
}

std::vector<fs::path> list_log_files(const fs::path& dir) {
  struct Candidate {
    fs::path path;
    std::optional<fs::file_time_type> time;
  };
  std::vector<Candidate> found;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return {};
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path path = it->path();
    std::error_code st_ec;
    if (!fs::is_regular_file(fs::status(path, st_ec)) || st_ec || !is_log_file(path)) continue;
    std::error_code t_ec;
    auto time = fs::last_write_time(path, t_ec);
    found.push_back({path, t_ec ? std::nullopt : std::optional(time)});
  }
  std::stable_sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
    if (!a.time || !b.time) return a.time.has_value() && !b.time.has_value();
    return *a.time > *b.time;
  });
  std::vector<fs::path> out;
  out.reserve(found.size());
  for (auto& c : found) out.push_back(std::move(c.path));
  return out;
}

std::string log_entry_name(const fs::path& path) {
  const std::string name = path.filename().native();
  return "logs/" + (core::text::is_utf8(name) ? name : std::string(kFallbackLogName));
}

core::JobResult<bool> add_log_to_zip(zip_t* archive, const std::string& entry_name, const fs::path& path,
                                     const EntryOptions& options) {
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (ec || !fs::exists(st))
    return unexpected(failed("Could not read a log file.",
                             ec ? ec.message() : std::make_error_code(std::errc::no_such_file_or_directory).message()));
  if (!fs::is_regular_file(st)) return false;
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) return unexpected(failed("Could not read a log file.", ec.message()));

  auto file = platform::InputFile::open(path);
  if (!file) return unexpected(failed("Could not open a log file.", file.error()));
  // The cut is decided by the size read before opening; reading starts only when the archive is
  // finished and then runs to the file's end at that moment.
  std::uint64_t start = 0;
  std::string header;
  if (size > kLogTailBytes) {
    start = size - kLogTailBytes;
    header = fmt::format("[VolaKesti] Truncated log; showing last {} bytes of {} bytes.\n", kLogTailBytes, size);
  }
  auto tail = std::make_unique<LogTail>(std::move(*file), start, std::move(header));
  zip_source_t* source = zip_source_function(archive, &LogTail::callback, tail.get());
  if (!source) return unexpected(failed(kWriteFailed, zip_strerror(archive)));
  tail.release();  // owned by the source now, freed through its callback
  if (auto added = add_source(archive, entry_name, source, options); !added)
    return unexpected(failed(kWriteFailed, added.error()));
  return true;
}

std::string readme_text(const fs::path& log_dir) {
  return fmt::format(
      "VolaKesti support package\n"
      "=========================\n"
      "\n"
      "Attach this zip to an email to {}.\n"
      "Write the steps you took, in order, until it failed.\n"
      "\n"
      "Contents\n"
      "--------\n"
      "- meta.json \u2014 app name, version, identifier, platform and export time\n"
      "- logs/ \u2014 recent VolaKesti log files from this computer\n"
      "- README.txt \u2014 this file\n"
      "\n"
      "Privacy\n"
      "-------\n"
      "Logs stay on your machine until you send this zip.\n"
      "We do not upload diagnostics automatically.\n"
      "Paths in logs may include folder names from your computer.\n"
      "Video files themselves are never included.\n"
      "\n"
      "Log folder on this device:\n"
      "{}\n",
      kSupportAddress, core::text::display(log_dir));
}

namespace {
// Adds each log as an entry of its own, committed at once, so that a log that cannot be read or
// written costs only its own entry and at most one log is being read at any time. Answers how
// many were added; only an archive that cannot be opened again ends the bundle.
core::JobResult<std::uint64_t> add_logs(ZipWriter& zip, const std::vector<fs::path>& logs, const EntryOptions& options) {
  std::uint64_t added = 0;
  for (const fs::path& log : logs) {
    auto archive = zip.archive();
    if (!archive) return unexpected(failed(kWriteFailed, archive.error()));
    auto r = add_log_to_zip(*archive, log_entry_name(log), log, options);
    if (r && *r) {
      // The log is read here, as its entry is written.
      if (auto written = zip.commit(); !written) r = unexpected(failed(kWriteFailed, written.error()));
    }
    if (!r) {
      log::warn(kTarget, "could not add log {}: {}", core::text::display(log), r.error().message);
    } else if (*r) {
      ++added;
    } else {
      log::warn(kTarget, "skipped oversized or unreadable log {}", core::text::display(log));
    }
  }
  return added;
}
}  // namespace

core::JobResult<SupportZipResult> write_support_bundle(const core::AppHandle& app, const fs::path& target,
                                                       const BundleOptions& options) {
  const auto ext = extension_of(target);
  if (!ext || !core::text::ascii_iequals(*ext, "zip")) return unexpected(JobError::failed("Support export must be a .zip file."));
  if (const fs::path parent = target.parent_path(); !parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return unexpected(failed("Could not create the folder for the support zip.", ec.message()));
  }
  auto log_dir = resolve_log_dir(app);
  if (!log_dir) return unexpected(std::move(log_dir).error());
  auto meta = metadata_bytes(options.clock());
  if (!meta) return unexpected(std::move(meta).error());
  const std::string readme = readme_text(*log_dir);

  fs::path partial = target;
  partial.replace_extension("zip.partial");
  ZipWriter zip(partial);
  if (auto created = zip.create(); !created) return unexpected(created.error());
  const EntryOptions entry_options = entry_options_at(options.clock());
  if (auto r = add_fixed_entries(zip, readme, *meta, entry_options); !r) return unexpected(r.error());
  const auto logs = options.select_logs ? options.select_logs(*log_dir) : newest_logs(*log_dir, {partial, target});
  auto added = add_logs(zip, logs, entry_options);
  if (!added) return unexpected(added.error());
  if (auto placed = zip.place(target); !placed) return unexpected(placed.error());

  log::info(kTarget, "support zip written path={} logs_included={}", core::text::display(target), *added);
  return SupportZipResult{core::text::display(target), core::text::display(*log_dir), *added + 2};
}

}  // namespace vk::support
