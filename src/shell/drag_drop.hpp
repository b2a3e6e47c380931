#pragma once
// Native file drag and drop on the web view: files dragged from other programs reach the page as
// the events "vk://drag-enter" {paths, position}, "vk://drag-over" {position}, "vk://drag-leave"
// null and "vk://drag-drop" {paths, position}. The web view itself never sees such a drag, so it
// never navigates to a dropped file. Drags that start inside the page stay the page's own.
#include <functional>
#include <string_view>

#include "core/json.hpp"

typedef struct _GtkWidget GtkWidget;

namespace vk::shell {
using EventSink = std::function<void(std::string_view event, const core::json::Json& payload)>;

// Main thread. The handlers live as long as `view`.
void attach_file_drops(GtkWidget* view, EventSink emit);

// The local paths of a text/uri-list (file: URIs only; comments and other schemes skipped).
std::vector<std::string> paths_from_uri_list(std::string_view uri_list);
}  // namespace vk::shell
