#include "presets/store.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <unordered_set>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/speed.hpp"
#include "core/text.hpp"
#include "userdata/data_file.hpp"

namespace vk::presets {
namespace fs = std::filesystem;
namespace json = core::json;
using core::JobError;

namespace {
constexpr std::string_view kTarget = "vola_kesti_lib::presets::store";
constexpr std::string_view kBuiltinPrefix = "builtin-";
constexpr std::size_t kMaxNameChars = 64;
constexpr std::array<std::string_view, 2> kKindNames{"builtIn", "custom"};

constexpr userdata::DataFileMessages kMessages{
    .read_failed = "Could not read saved presets.",
    .invalid = "Saved presets file is invalid. Fix or delete presets.json.",
    .encode_failed = "Could not encode presets for save.",
    .write_failed = "Could not write presets file.",
    .finalize_failed = "Could not finalize presets file.",
};

// A kind is its variant name, or an object whose single key is that name and whose value is null.
json::Decoded<PresetKind> decode_kind(const json::Value& value) {
  if (value.type == json::Value::Type::Object) {
    if (value.members.size() != 1) return unexpected(json::invalid_type(value, "enum PresetKind"));
    json::Value name;
    name.type = json::Value::Type::String;
    name.string = value.members[0].first;
    name.end = value.end;
    auto k = json::as_variant(name, kKindNames);
    if (!k) return unexpected(std::move(k).error());
    const json::Value& unit = value.members[0].second;
    if (!unit.is_null()) return unexpected(json::invalid_type(unit, "unit variant"));
    return static_cast<PresetKind>(*k);
  }
  auto k = json::as_variant(value, kKindNames);
  if (!k) return unexpected(std::move(k).error());
  return static_cast<PresetKind>(*k);
}
}  // namespace

json::Json to_json(const Preset& p) {
  json::Json out = json::Json::object();
  out["id"] = p.id;
  out["name"] = p.name;
  out["speed"] = p.speed;
  out["preservePitch"] = p.preserve_pitch;
  out["kind"] = std::string(kKindNames[static_cast<std::size_t>(p.kind)]);
  return out;
}

json::Json to_json(const std::vector<Preset>& presets) {
  json::Json list = json::Json::array();
  for (const Preset& p : presets) list.push_back(to_json(p));
  return list;
}

json::Decoded<Preset> decode_preset(const json::Value& value) {
  static constexpr std::array<json::Field, 5> kFields{
      {{"id"}, {"name"}, {"speed"}, {"preservePitch"}, {"kind"}}};
  auto f = json::open_record(value, "Preset", kFields);
  if (!f) return unexpected(std::move(f).error());
  Preset p;
  auto id = json::as_string(*(*f)[0]);
  if (!id) return unexpected(std::move(id).error());
  auto name = json::as_string(*(*f)[1]);
  if (!name) return unexpected(std::move(name).error());
  auto speed = json::as_f64(*(*f)[2]);
  if (!speed) return unexpected(std::move(speed).error());
  auto pitch = json::as_bool(*(*f)[3]);
  if (!pitch) return unexpected(std::move(pitch).error());
  auto kind = decode_kind(*(*f)[4]);
  if (!kind) return unexpected(std::move(kind).error());
  return Preset{std::move(id).value(), std::move(name).value(), *speed, *pitch, *kind};
}

json::Decoded<std::vector<Preset>> decode_preset_file(const json::Value& value) {
  // The array form may leave the single value out.
  if (value.type == json::Value::Type::Array && value.items.empty()) return std::vector<Preset>();
  static constexpr std::array<json::Field, 1> kFields{{{"presets", true}}};
  auto f = json::open_record(value, "PresetFile", kFields);
  if (!f) return unexpected(std::move(f).error());
  if (!(*f)[0]) return std::vector<Preset>();
  return json::as_list<Preset>(*(*f)[0], decode_preset);
}

namespace {
// A new preset's id must differ from every stored one, also from one saved within the same
// millisecond (by this copy or another running one), or deleting one would delete both: step on
// to a free number.
std::string free_custom_id(std::unordered_set<std::string>& used) {
  using namespace std::chrono;
  const auto now = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  for (std::int64_t ms = now > 0 ? now : 0;; ++ms) {
    std::string id = fmt::format("custom-{}", ms);
    if (used.insert(id).second) return id;
  }
}

// The id of an entry stored without one. It must come out the same on every reading of an
// unchanged file, or the id a listing shows would name nothing when the delete reads the file
// again: so it is made from the entry itself and its place in the list (FNV-1a), stepping on past
// any id already taken.
std::string derived_custom_id(const Preset& p, std::size_t position, std::unordered_set<std::string>& used) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  auto mix = [&](const void* data, std::size_t len) {
    for (std::size_t i = 0; i < len; ++i) {
      hash ^= static_cast<const unsigned char*>(data)[i];
      hash *= 0x100000001b3ULL;
    }
  };
  const std::uint64_t name_len = p.name.size(), place = position;
  std::uint64_t speed_bits = 0;
  static_assert(sizeof speed_bits == sizeof p.speed);
  std::memcpy(&speed_bits, &p.speed, sizeof speed_bits);
  const unsigned char pitch = p.preserve_pitch ? 1 : 0;
  mix(&name_len, sizeof name_len);
  mix(p.name.data(), p.name.size());
  mix(&speed_bits, sizeof speed_bits);
  mix(&pitch, sizeof pitch);
  mix(&place, sizeof place);
  for (std::uint64_t n = hash;; ++n) {
    std::string id = fmt::format("custom-{}", n);
    if (used.insert(id).second) return id;
  }
}

std::unordered_set<std::string> ids_of(const std::vector<Preset>& presets) {
  std::unordered_set<std::string> used;
  for (const Preset& p : presets) used.insert(p.id);
  return used;
}
}  // namespace

std::string new_custom_id(const std::vector<Preset>& taken) {
  auto used = ids_of(taken);
  return free_custom_id(used);
}

core::JobResult<fs::path> presets_path(const core::AppHandle& app) { return userdata::data_file_path(app, "presets.json"); }

std::vector<Preset> builtin_presets() {
  return {
      {"builtin-0.75", "Slow review 0.75x", 0.75, true, PresetKind::BuiltIn},
      {"builtin-1", "Normal 1x", 1.0, true, PresetKind::BuiltIn},
      {"builtin-1.25", "Course 1.25x", 1.25, true, PresetKind::BuiltIn},
      {"builtin-1.5", "Faster 1.5x", 1.5, true, PresetKind::BuiltIn},
      {"builtin-2", "Fast review 2x", 2.0, true, PresetKind::BuiltIn},
  };
}

core::JobResult<std::vector<Preset>> load_custom_presets(const fs::path& path) {
  auto read = userdata::read_data_file<std::vector<Preset>>(path, kMessages, decode_preset_file);
  if (!read) return unexpected(std::move(read).error());
  std::vector<Preset> presets = read->value_or(std::vector<Preset>());
  // Whatever the file says, its entries are the user's own; a hand-written entry without an id
  // still needs one to be deleted by.
  auto used = ids_of(presets);
  for (std::size_t i = 0; i < presets.size(); ++i) {
    Preset& p = presets[i];
    p.kind = PresetKind::Custom;
    if (p.id.empty()) p.id = derived_custom_id(p, i, used);
  }
  return presets;
}

core::JobResult<std::vector<Preset>> all_presets(const fs::path& path) {
  auto custom = load_custom_presets(path);
  if (!custom) return unexpected(std::move(custom).error());
  std::vector<Preset> all = builtin_presets();
  all.insert(all.end(), std::make_move_iterator(custom->begin()), std::make_move_iterator(custom->end()));
  return all;
}

core::JobResult<Preset> save_custom_preset(const fs::path& path, const std::string& name, double speed,
                                           bool preserve_pitch) {
  std::string trimmed = core::text::trim(name);
  if (trimmed.empty()) return unexpected(JobError::failed("Preset name cannot be empty."));
  if (core::text::char_count(trimmed) > kMaxNameChars)
    return unexpected(JobError::failed("Preset name is too long. Use 64 characters or fewer."));
  if (!core::in_speed_range(speed)) return unexpected(JobError::failed(core::speed_range_message()));
  // Held until the list is written back: another running copy saving meanwhile would otherwise
  // write a list without this preset, or this one without its own.
  auto lock = userdata::lock_data_files(path, kMessages);
  if (!lock) return unexpected(std::move(lock).error());
  auto presets = load_custom_presets(path);
  if (!presets) return unexpected(std::move(presets).error());
  const bool taken = std::any_of(presets->begin(), presets->end(),
                                 [&](const Preset& p) { return core::text::ascii_iequals(p.name, trimmed); });
  if (taken) return unexpected(JobError::failed("A custom preset with that name already exists. Choose another name."));
  Preset created{new_custom_id(*presets), std::move(trimmed), speed, preserve_pitch, PresetKind::Custom};
  presets->push_back(created);
  if (auto w = write_presets(path, *presets); !w) return unexpected(std::move(w).error());
  log::info(kTarget, "saved custom preset id={} name={}", created.id, created.name);
  return created;
}

core::JobResult<void> delete_custom_preset(const fs::path& path, const std::string& id) {
  if (id.starts_with(kBuiltinPrefix)) return unexpected(JobError::failed("Built-in presets cannot be deleted."));
  auto lock = userdata::lock_data_files(path, kMessages);
  if (!lock) return unexpected(std::move(lock).error());
  auto presets = load_custom_presets(path);
  if (!presets) return unexpected(std::move(presets).error());
  const auto removed = std::erase_if(*presets, [&](const Preset& p) { return p.id == id; });
  if (removed == 0) return unexpected(JobError::failed("That preset was not found."));
  if (auto w = write_presets(path, *presets); !w) return unexpected(std::move(w).error());
  log::info(kTarget, "deleted custom preset id={}", id);
  return {};
}

core::JobResult<void> write_presets(const fs::path& path, const std::vector<Preset>& presets) {
  json::Json file = json::Json::object();
  file["presets"] = to_json(presets);
  return userdata::write_data_file(path, file, kMessages);
}

}  // namespace vk::presets
