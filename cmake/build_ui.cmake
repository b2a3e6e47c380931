# Script mode: builds the page of PAGE (type check and bundle, npm's build script) into OUT.
#   cmake -DPAGE=<ui folder> -DOUT=<dist folder> -DNPM=<npm program> -P build_ui.cmake
# Any failure stops the build: an executable with a stale or missing page is worse than none.
if(NOT EXISTS "${PAGE}/node_modules/.bin/vite")
  message(FATAL_ERROR "${PAGE}/node_modules is missing: run scripts/bootstrap (npm ci in ${PAGE})")
endif()
execute_process(
  COMMAND "${NPM}" run --silent build -- --outDir "${OUT}" --emptyOutDir
  WORKING_DIRECTORY "${PAGE}"
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the page of ${PAGE} did not build (exit ${rc})")
endif()
if(NOT EXISTS "${OUT}/index.html")
  message(FATAL_ERROR "the page build wrote no ${OUT}/index.html")
endif()
