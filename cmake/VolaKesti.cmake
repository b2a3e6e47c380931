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
