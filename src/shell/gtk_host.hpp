#pragma once
// The shell services as the window performs them: GTK native file dialogs and message boxes,
// the desktop's default handlers, the file manager, and restarting or ending the process.
#include <functional>

#include "app/shell_services.hpp"

typedef struct _GtkWindow GtkWindow;

namespace vk::shell {

class GtkShellHost : public app::ShellHost {
 public:
  // `parent` is the window the dialogs belong to; `exit_process` ends the process with a code.
  GtkShellHost(GtkWindow* parent, std::function<void(int)> exit_process)
      : parent_(parent), exit_process_(std::move(exit_process)) {}

  Expected<core::json::Json, std::string> dialog_open(const app::OpenDialogOptions& options) override;
  Expected<core::json::Json, std::string> dialog_save(const app::SaveDialogOptions& options) override;
  Expected<void, std::string> dialog_message(const app::MessageDialogOptions& options) override;
  Expected<void, std::string> open_url(const std::string& url) override;
  Expected<void, std::string> open_path(const std::string& path) override;
  Expected<void, std::string> reveal(const std::string& path) override;
  Expected<void, std::string> restart() override;
  void exit(int code) override;

 private:
  GtkWindow* parent_;
  std::function<void(int)> exit_process_;
};

}  // namespace vk::shell
