#pragma once
// Desktop-session calls of the window process: a thread with a chosen stack size, starting the
// program again, and showing a file in the file manager over D-Bus.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

#include "core/expected.hpp"

namespace vk::platform {

// Runs `body` on a new thread whose stack is `stack_bytes`, and waits for it to end. The error is
// the operating system's text when the thread cannot be created.
Expected<void, std::string> run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& body);

// Starts the program file this process was started from as a new, independent process (no
// arguments, standard input from the null device). When the file was replaced since (an installed
// update), the new file is started.
Expected<void, std::string> start_program_again();

// Opens an address (http, https, mailto, tel) or a local path with the desktop's default
// handler through GIO, without waiting for the handler to finish. Errors name the target.
Expected<void, std::string> launch_default_for_url(const std::string& url);
Expected<void, std::string> launch_default_for_path(const std::string& path);

// Asks the session's file manager (org.freedesktop.FileManager1 ShowItems) to show `path`
// selected in its folder. Fails when no file manager answers on the session bus.
Expected<void, std::string> show_item_in_file_manager(const std::string& path);

// True when the folder of direct-rendering devices holds a render node ("renderD" followed by its
// number): only then can a web view draw with the GPU; without one, GL is a software rasteriser.
bool has_gpu_render_node(const std::filesystem::path& dri_dir = "/dev/dri");

}  // namespace vk::platform
