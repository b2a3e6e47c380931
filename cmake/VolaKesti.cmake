# Helpers shared by the module folders.

# vk_module(NAME SOURCES... [DEPS ...]) builds a static library vk_NAME from the listed sources.
function(vk_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(vk_${name} STATIC ${ARG_SOURCES})
  target_include_directories(vk_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(vk_${name} PUBLIC ${ARG_DEPS} Threads::Threads)
endfunction()

# vk_test(NAME SOURCES... [DEPS ...] [SIDECARS]) builds a GoogleTest binary and registers it with CTest.
# SIDECARS places ffmpeg and ffprobe beside the test binary, as they stand beside the app. Every
# test knows the FFmpeg programs found here as VK_FFMPEG_EXE and VK_FFPROBE_EXE.
function(vk_test name)
  cmake_parse_arguments(ARG "SIDECARS" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE VK_FFMPEG_EXE="${VK_FFMPEG}" VK_FFPROBE_EXE="${VK_FFPROBE}")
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

# vk_embed_ui(TARGET (DIST dir | PAGE ui-dir) [FUNCTION name]) builds the static library TARGET
# holding every page file as a Brotli stream, reached through FUNCTION (default
# vk::app::embedded_page_files). DIST embeds a folder as it is. PAGE builds the page of `ui-dir`
# (npm's build script) into the build folder whenever a file under it changes, and embeds that; a
# page that does not build fails the build. Sets VK_EMBEDDED_UI_DIR in the caller's scope to the
# folder embedded.
function(vk_embed_ui target)
  cmake_parse_arguments(ARG "" "DIST;PAGE;FUNCTION" "" ${ARGN})
  if(NOT ARG_FUNCTION)
    set(ARG_FUNCTION "vk::app::embedded_page_files")
  endif()
  find_program(VK_BROTLI brotli REQUIRED)
  if(ARG_PAGE)
    find_program(VK_NPM npm REQUIRED)
    set(dist "${CMAKE_CURRENT_BINARY_DIR}/${target}-dist")
    set(stamp "${CMAKE_CURRENT_BINARY_DIR}/${target}-dist.stamp")
    # Every file the page's build reads; the globs are checked again on every build, so a new
    # source file counts as a change too.
    file(GLOB_RECURSE page_inputs LIST_DIRECTORIES false CONFIGURE_DEPENDS
      "${ARG_PAGE}/src/*" "${ARG_PAGE}/public/*")
    foreach(f index.html package.json package-lock.json vite.config.ts tsconfig.json)
      if(EXISTS "${ARG_PAGE}/${f}")
        list(APPEND page_inputs "${ARG_PAGE}/${f}")
      endif()
    endforeach()
    add_custom_command(OUTPUT "${stamp}"
      COMMAND ${CMAKE_COMMAND} -DPAGE=${ARG_PAGE} -DOUT=${dist} -DNPM=${VK_NPM} -P ${PROJECT_SOURCE_DIR}/cmake/build_ui.cmake
      COMMAND ${CMAKE_COMMAND} -E touch "${stamp}"
      DEPENDS ${page_inputs} ${PROJECT_SOURCE_DIR}/cmake/build_ui.cmake
      COMMENT "Building the page of ${ARG_PAGE}"
      VERBATIM)
    set(inputs "${stamp}")
    # The page weight benchmark measures what the build embeds.
    set_property(GLOBAL PROPERTY VK_PAGE_DIST "${dist}")
  else()
    set(dist "${ARG_DIST}")
    file(GLOB_RECURSE inputs LIST_DIRECTORIES false CONFIGURE_DEPENDS "${dist}/*")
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
