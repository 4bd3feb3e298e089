# Embeds the web front end (frontend/dist, built by cmake/Frontend.cmake)
# and the program's icons (resources/icons) into the desktop program.
# Included from the top-level CMakeLists.txt it defines
# `mvl_embed_assets(target)`, which adds a generated source to `target`; run
# as a script (cmake -P) it writes that source.
#
# The generated source lists every file (path from the folder's root with a
# leading "/", byte size, SHA-256) sorted by path, and pulls the bytes in with
# the assembler's .incbin, so the table costs no compile time however large
# the front end grows. The listing runs on every build and the source is
# replaced only when a name, size or digest changed, so a rebuilt front end
# recompiles one file and an unchanged one nothing.
#
# Without a built front end (no frontend/dist/index.html) a small placeholder
# page stands in for the four pages, so the program builds without node.

if(CMAKE_SCRIPT_MODE_FILE)
  # Script mode: -DDIST=<folder> -DICONS=<folder> -DPLACEHOLDER=<folder> -DOUT=<file>
  if(NOT EXISTS "${DIST}/index.html")
    set(page "<!doctype html>
<html lang=\"en\">
<head><meta charset=\"utf-8\"><title>Mervoline</title>
<style>body{font:15px sans-serif;background:#f6f7fb;color:#1b1c22;margin:48px}</style></head>
<body><div id=\"root\"><h1>Mervoline</h1>
<p>This build carries no web front end. Build it with <code>npm run build</code> in
<code>frontend/</code>, then rebuild the program.</p></div></body>
</html>
")
    file(MAKE_DIRECTORY "${PLACEHOLDER}")
    foreach(name index dashboard editor sidebar)
      file(WRITE "${PLACEHOLDER}/${name}.html.tmp" "${page}")
      file(COPY_FILE "${PLACEHOLDER}/${name}.html.tmp" "${PLACEHOLDER}/${name}.html" ONLY_IF_DIFFERENT)
      file(REMOVE "${PLACEHOLDER}/${name}.html.tmp")
    endforeach()
    set(DIST "${PLACEHOLDER}")
  endif()

  # Text for a C++ string literal that holds an assembler string.
  function(mvl_asm_path_literal text out_var)
    string(REPLACE "\\" "\\\\" text "${text}")
    string(REPLACE "\"" "\\\"" text "${text}")
    string(REPLACE "\\" "\\\\" text "${text}")
    string(REPLACE "\"" "\\\"" text "${text}")
    set(${out_var} "${text}" PARENT_SCOPE)
  endfunction()
  function(mvl_cpp_literal text out_var)
    string(REPLACE "\\" "\\\\" text "${text}")
    string(REPLACE "\"" "\\\"" text "${text}")
    set(${out_var} "${text}" PARENT_SCOPE)
  endfunction()

  set(asm "")
  set(decls "")
  set(counter 0)
  # Appends the files of `root` to a table named `table`.
  macro(mvl_embed_folder root table)
    file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${root}" "${root}/*")
    list(SORT files)
    set(${table} "")
    foreach(rel IN LISTS files)
      if(rel MATCHES "[\r\n]")
        message(WARNING "embedding skips a file whose name holds a line break")
        continue()
      endif()
      set(abs "${root}/${rel}")
      file(SIZE "${abs}" size)
      file(SHA256 "${abs}" digest)
      set(sym "mvl_embedded_${counter}")
      math(EXPR counter "${counter} + 1")
      mvl_asm_path_literal("${abs}" asm_path)
      mvl_cpp_literal("/${rel}" key)
      string(APPEND asm "    \"${sym}:\\n\"\n    \".incbin \\\"${asm_path}\\\"\\n\"\n")
      string(APPEND decls "extern \"C\" const char ${sym}[];\n")
      string(APPEND ${table} "    {\"${key}\", ${sym}, ${size}, \"${digest}\"},\n")
    endforeach()
    if(${table} STREQUAL "")
      set(${table} "    {\"\", nullptr, 0, \"\"},\n")
      set(${table}_empty TRUE)
    else()
      set(${table}_empty FALSE)
    endif()
  endmacro()

  mvl_embed_folder("${DIST}" assets)
  mvl_embed_folder("${ICONS}" icons)
  if(assets_empty)
    set(assets_span "{}")
  else()
    set(assets_span "kAssets")
  endif()
  if(icons_empty)
    set(icons_span "{}")
  else()
    set(icons_span "kIcons")
  endif()

  file(WRITE "${OUT}.tmp" "// Generated at build time from the built front end and the icons. Do not edit.
#include <span>

#include \"desktop/assets.h\"

__asm__(
    \".pushsection .rodata\\n\"
    \".balign 16\\n\"
${asm}    \".popsection\\n\");

${decls}
namespace mvl {
namespace {
[[maybe_unused]] constexpr EmbeddedFile kAssets[] = {
${assets}};
[[maybe_unused]] constexpr EmbeddedFile kIcons[] = {
${icons}};
}  // namespace

std::span<const EmbeddedFile> embedded_assets() { return ${assets_span}; }
std::span<const EmbeddedFile> embedded_icons() { return ${icons_span}; }
}  // namespace mvl
")
  file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
  file(REMOVE "${OUT}.tmp")
  return()
endif()

set(MVL_EMBED_ASSETS_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

function(mvl_embed_assets target)
  set(out ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)
  add_custom_target(${target}_assets
    ${MVL_FRONTEND_COMMAND}
    COMMAND ${CMAKE_COMMAND} -DDIST=${PROJECT_SOURCE_DIR}/frontend/dist
            -DICONS=${PROJECT_SOURCE_DIR}/resources/icons
            -DPLACEHOLDER=${CMAKE_BINARY_DIR}/generated/placeholder-dist
            -DOUT=${out} -P ${MVL_EMBED_ASSETS_SCRIPT}
    BYPRODUCTS ${out} ${PROJECT_SOURCE_DIR}/frontend/dist/index.html
    COMMENT "Building and listing the embedded front end"
    VERBATIM)
  # The generated source compiles on its own, so the target's other sources
  # do not wait for the front end.
  add_library(${target}_embedded OBJECT ${out})
  target_include_directories(${target}_embedded PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${target}_embedded PRIVATE ${MVL_WARNINGS})
  add_dependencies(${target}_embedded ${target}_assets)
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:${target}_embedded>)
endfunction()
