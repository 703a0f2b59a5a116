# Runs the page's production build into OUT_DIR (cmake -P; arguments WEB_DIR, OUT_DIR, STAMP, NPM, PLATFORM).
if(NOT IS_DIRECTORY "${WEB_DIR}/node_modules")
  message(FATAL_ERROR
    "The page cannot be built: ${WEB_DIR}/node_modules is missing. "
    "Install the page's packages with scripts/setup (or `npm ci` in web/) and build again.")
endif()
file(REMOVE_RECURSE "${OUT_DIR}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env "CORVYN_PAGE_PLATFORM=${PLATFORM}"
          "${NPM}" run build --silent -- --outDir "${OUT_DIR}" --emptyOutDir
  WORKING_DIRECTORY "${WEB_DIR}"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "The page build (npm run build in ${WEB_DIR}) failed: ${result}")
endif()
if(NOT EXISTS "${OUT_DIR}/index.html")
  message(FATAL_ERROR "The page build left no index.html in ${OUT_DIR}")
endif()
file(TOUCH "${STAMP}")
