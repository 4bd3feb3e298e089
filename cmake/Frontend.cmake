# Builds the web front end into frontend/dist as a step of the build, so
# vite runs beside the compiles instead of before them. Included from the
# top-level CMakeLists.txt it sets `MVL_FRONTEND_COMMAND`, which the listing
# of the embedded assets runs first; run as a script (cmake -P) it runs vite
# when the built page is missing or older than a page source, a build
# setting, the lock file or a UI text catalogue (tests are not page
# sources), and does nothing otherwise.
#
# Without npx or the installed packages (frontend/node_modules, which
# scripts/install-deps puts in place) the command is empty: the program then
# embeds whatever frontend/dist holds, or the placeholder page.

if(CMAKE_SCRIPT_MODE_FILE)
  # Script mode: -DFRONTEND=<folder> -DI18N=<folder> -DNPX=<program>
  set(page "${FRONTEND}/dist/index.html")
  set(stale FALSE)
  if(NOT EXISTS "${page}")
    set(stale TRUE)
  else()
    file(GLOB_RECURSE sources LIST_DIRECTORIES false
         "${FRONTEND}/src/*" "${FRONTEND}/public/*" "${FRONTEND}/scripts/*")
    list(FILTER sources EXCLUDE REGEX "\\.test\\.tsx?$")
    file(GLOB settings "${FRONTEND}/*.html" "${FRONTEND}/*.json" "${FRONTEND}/vite.config.ts"
         "${I18N}/*.json")
    foreach(source IN LISTS sources settings)
      if("${source}" IS_NEWER_THAN "${page}")
        set(stale TRUE)
        break()
      endif()
    endforeach()
  endif()
  if(stale)
    message(STATUS "Building the web front end (vite build)")
    execute_process(COMMAND "${NPX}" vite build --logLevel warn
                    WORKING_DIRECTORY "${FRONTEND}" RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "The web front end did not build (vite build: ${result})")
    endif()
  endif()
  return()
endif()

set(MVL_FRONTEND_SCRIPT ${CMAKE_CURRENT_LIST_FILE})
find_program(MVL_NPX npx)
set(MVL_FRONTEND_DIR ${PROJECT_SOURCE_DIR}/frontend)
# The command that builds the front end when it is stale, for the step that
# lists the embedded assets (cmake/EmbedAssets.cmake) to run first. One step
# for both: the build starts a step with no inputs early, so the front end
# builds beside the first compiles and the desktop's sources, which wait for
# the listing, can start as soon as it is done.
set(MVL_FRONTEND_COMMAND "")
if(MVL_NPX AND EXISTS ${MVL_FRONTEND_DIR}/package.json AND EXISTS ${MVL_FRONTEND_DIR}/node_modules)
  set(MVL_FRONTEND_COMMAND
      COMMAND ${CMAKE_COMMAND} -DFRONTEND=${MVL_FRONTEND_DIR} -DI18N=${PROJECT_SOURCE_DIR}/i18n
              -DNPX=${MVL_NPX} -P ${MVL_FRONTEND_SCRIPT})
endif()
