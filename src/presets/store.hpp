#pragma once
// The speed presets: five built into the program, and the user's own kept in presets.json in the
// configuration folder. Nothing is cached; every call reads the file again.
//
// Threads: the listing runs on the thread of the synchronous commands; saving and deleting run on
// the runtime's workers, one at a time in the order the page called them, beside it. With nothing
// kept in memory there is no state here to guard; what callers share is the file, and saving and
// deleting hold the data-file lock (userdata/data_file.hpp) across their whole read-modify-write,
// which also holds off another running copy of the program. A listing takes no lock: the file is
// replaced by a rename, so it reads the list before a change or after it.
#include <filesystem>
#include <string>
#include <vector>

#include "core/app_handle.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

namespace vk::presets {

enum class PresetKind { BuiltIn = 0, Custom = 1 };

struct Preset {
  std::string id;
  std::string name;
  double speed = 1.0;
  bool preserve_pitch = true;
  PresetKind kind = PresetKind::Custom;
  bool operator==(const Preset&) const = default;
};

core::json::Json to_json(const Preset& preset);
core::json::Json to_json(const std::vector<Preset>& presets);
core::json::Decoded<Preset> decode_preset(const core::json::Value& value);
// The whole file: its `presets` list.
core::json::Decoded<std::vector<Preset>> decode_preset_file(const core::json::Value& value);

// "custom-" and the milliseconds since 1970 (0 for a clock set earlier), counted on past any id
// that an entry of `taken` already bears.
std::string new_custom_id(const std::vector<Preset>& taken);

core::JobResult<std::filesystem::path> presets_path(const core::AppHandle& app);
std::vector<Preset> builtin_presets();
// Entries are listed as custom; an empty id gets one made from the entry and its place in the
// list (in memory only), the same on every reading of an unchanged file.
core::JobResult<std::vector<Preset>> load_custom_presets(const std::filesystem::path& path);
core::JobResult<std::vector<Preset>> all_presets(const std::filesystem::path& path);
core::JobResult<Preset> save_custom_preset(const std::filesystem::path& path, const std::string& name, double speed,
                                           bool preserve_pitch);
core::JobResult<void> delete_custom_preset(const std::filesystem::path& path, const std::string& id);
core::JobResult<void> write_presets(const std::filesystem::path& path, const std::vector<Preset>& presets);

}  // namespace vk::presets
