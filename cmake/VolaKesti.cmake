# Helpers shared by the module folders.

# vk_module(NAME SOURCES... [DEPS ...]) builds a static library vk_NAME from the listed sources.
function(vk_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(vk_${name} STATIC ${ARG_SOURCES})
  target_include_directories(vk_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(vk_${name} PUBLIC ${ARG_DEPS} Threads::Threads)
endfunction()

# vk_test(NAME SOURCES... [DEPS ...] [SIDECARS]) builds a GoogleTest binary and registers it with CTest.
# SIDECARS places ffmpeg and ffprobe beside the test binary, as they stand beside the app.
function(vk_test name)
  cmake_parse_arguments(ARG "SIDECARS" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(ARG_SIDECARS)
    vk_place_sidecars(${name})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
endfunction()

# Links Debian's FFmpeg programs beside a target's executable.
function(vk_place_sidecars target)
  find_program(VK_FFMPEG ffmpeg REQUIRED)
  find_program(VK_FFPROBE ffprobe REQUIRED)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E create_symlink ${VK_FFMPEG} $<TARGET_FILE_DIR:${target}>/ffmpeg
    COMMAND ${CMAKE_COMMAND} -E create_symlink ${VK_FFPROBE} $<TARGET_FILE_DIR:${target}>/ffprobe
    VERBATIM)
endfunction()

# Debian builds cpp-httplib as a shared library.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

# vk_embed_ui(TARGET DIST dir [FUNCTION name]) builds the static library TARGET holding every file
# of `dir` (ui/dist) as a Brotli stream, reached through FUNCTION (default
# vk::app::embedded_page_files). Without the folder, a one-page placeholder is embedded so that the
# window still opens. Sets VK_EMBEDDED_UI_DIR in the caller's scope to the folder embedded.
function(vk_embed_ui target)
  cmake_parse_arguments(ARG "" "DIST;FUNCTION" "" ${ARGN})
  if(NOT ARG_FUNCTION)
    set(ARG_FUNCTION "vk::app::embedded_page_files")
  endif()
  find_program(VK_BROTLI brotli REQUIRED)
  set(dist "${ARG_DIST}")
  if(NOT EXISTS "${dist}/index.html")
    message(WARNING "${dist} has no index.html (run `npm run build` in ui/): embedding a placeholder page")
    set(dist "${CMAKE_CURRENT_BINARY_DIR}/ui-placeholder")
    file(WRITE "${dist}/index.html" "<!doctype html>
<html lang=\"en\"><head><meta charset=\"UTF-8\"><title>VolaKesti</title></head>
<body><div id=\"app\"><h1>VolaKesti</h1><p id=\"version\"></p></div>
<script>
window.__VK__ = window.__VK__ || { calls: {}, next: 1,
  resolve(id, ok, value) { const c = this.calls[id]; delete this.calls[id]; if (c) (ok ? c.res : c.rej)(value); },
  event() {} };
function invoke(cmd, args) {
  const id = window.__VK__.next++;
  return new Promise((res, rej) => { window.__VK__.calls[id] = { res, rej };
    window.webkit.messageHandlers.vk.postMessage(JSON.stringify({ id, cmd, args: args || {} })); });
}
invoke('get_app_status').then(s => {
  document.getElementById('version').textContent = s.name + ' ' + s.version;
  return invoke('plugin:log|log', { level: 3, message: 'page ready version=' + s.version });
});
</script></body></html>
")
  endif()
  # Re-glob on every build so that new or renamed page files are picked up.
  file(GLOB_RECURSE inputs LIST_DIRECTORIES false CONFIGURE_DEPENDS "${dist}/*")
  if(EXISTS "${PROJECT_SOURCE_DIR}/ui")
    set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/ui")
  endif()
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp")
  add_custom_command(OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} -DDIST=${dist} -DOUT=${out} -DBROTLI=${VK_BROTLI} -DFUNCTION=${ARG_FUNCTION} -P ${PROJECT_SOURCE_DIR}/cmake/embed_ui.cmake
    DEPENDS ${inputs} ${PROJECT_SOURCE_DIR}/cmake/embed_ui.cmake
    COMMENT "Compressing the page files of ${dist}"
    VERBATIM)
  add_library(${target} STATIC "${out}")
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  set(VK_EMBEDDED_UI_DIR "${dist}" PARENT_SCOPE)
endfunction()

# The development fallback folder: the sidecars under the names that carry the target triple, where
# a binary that has none beside it looks for them (binaries/ is not tracked).
find_program(VK_FFMPEG ffmpeg REQUIRED)
find_program(VK_FFPROBE ffprobe REQUIRED)
file(MAKE_DIRECTORY ${PROJECT_SOURCE_DIR}/binaries)
file(CREATE_LINK ${VK_FFMPEG} ${PROJECT_SOURCE_DIR}/binaries/ffmpeg-x86_64-unknown-linux-gnu SYMBOLIC)
file(CREATE_LINK ${VK_FFPROBE} ${PROJECT_SOURCE_DIR}/binaries/ffprobe-x86_64-unknown-linux-gnu SYMBOLIC)
