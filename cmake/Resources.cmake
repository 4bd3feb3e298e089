# The resources folder of the build tree: files that the programs find at run
# time in resources/ beside the executable. Test programs live in tests/, so
# tests/resources points at the same folder.
set(MVL_RESOURCES_DIR ${CMAKE_BINARY_DIR}/resources)

# sqlite-vec's vec0 module, a prebuilt shared object from the pinned npm
# package (tools/npm, installed by scripts/install-deps).
set(MVL_SQLITE_VEC_SO ${PROJECT_SOURCE_DIR}/tools/npm/node_modules/sqlite-vec-linux-x64/vec0.so
    CACHE FILEPATH "The sqlite-vec extension copied into the resources folder")
if(NOT EXISTS ${MVL_SQLITE_VEC_SO})
  message(FATAL_ERROR "sqlite-vec not found at ${MVL_SQLITE_VEC_SO}; run scripts/install-deps")
endif()

add_custom_command(
  OUTPUT ${MVL_RESOURCES_DIR}/vec0.so
  COMMAND ${CMAKE_COMMAND} -E make_directory ${MVL_RESOURCES_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${MVL_SQLITE_VEC_SO} ${MVL_RESOURCES_DIR}/vec0.so
  DEPENDS ${MVL_SQLITE_VEC_SO}
  COMMENT "Copying vec0.so into the resources folder")
add_custom_target(mvl_resources ALL DEPENDS ${MVL_RESOURCES_DIR}/vec0.so)

file(MAKE_DIRECTORY ${MVL_RESOURCES_DIR} ${CMAKE_BINARY_DIR}/tests)
file(CREATE_LINK ${MVL_RESOURCES_DIR} ${CMAKE_BINARY_DIR}/tests/resources SYMBOLIC)

# Everything that links the index library (the four programs, the test
# programs) is built after the resources.
add_dependencies(mvl_indexing mvl_resources)

# The Typst driver of the PDF export and its pinned packages (the compiler
# and the font files, resources/typst, installed by scripts/install-deps).
# The script is copied; its node_modules folder is linked, not copied.
set(MVL_TYPST_DIR ${PROJECT_SOURCE_DIR}/resources/typst)
if(NOT EXISTS ${MVL_TYPST_DIR}/node_modules/@myriaddreamin/typst-ts-node-compiler)
  message(FATAL_ERROR "The Typst compiler is missing from ${MVL_TYPST_DIR}; run scripts/install-deps")
endif()
file(MAKE_DIRECTORY ${MVL_RESOURCES_DIR}/typst)
if(NOT EXISTS ${MVL_RESOURCES_DIR}/typst/node_modules)
  file(CREATE_LINK ${MVL_TYPST_DIR}/node_modules ${MVL_RESOURCES_DIR}/typst/node_modules SYMBOLIC)
endif()
add_custom_command(
  OUTPUT ${MVL_RESOURCES_DIR}/typst/export_pdf.js
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${MVL_TYPST_DIR}/export_pdf.js
          ${MVL_RESOURCES_DIR}/typst/export_pdf.js
  DEPENDS ${MVL_TYPST_DIR}/export_pdf.js
  COMMENT "Copying the Typst driver into the resources folder")
add_custom_target(mvl_typst_driver ALL DEPENDS ${MVL_RESOURCES_DIR}/typst/export_pdf.js)
add_dependencies(mvl_resources mvl_typst_driver)

# The agent command lines of the pinned npm packages (tools/npm, installed
# by scripts/install-deps), linked into resources/agents/bin: the desktop
# program adds that folder as the last entry of its PATH (os/lookup.h).
file(MAKE_DIRECTORY ${MVL_RESOURCES_DIR}/agents/bin)
foreach(agent claude codex)
  set(MVL_AGENT_BIN ${PROJECT_SOURCE_DIR}/tools/npm/node_modules/.bin/${agent})
  if(EXISTS ${MVL_AGENT_BIN} AND NOT EXISTS ${MVL_RESOURCES_DIR}/agents/bin/${agent})
    file(CREATE_LINK ${MVL_AGENT_BIN} ${MVL_RESOURCES_DIR}/agents/bin/${agent} SYMBOLIC)
  endif()
endforeach()
