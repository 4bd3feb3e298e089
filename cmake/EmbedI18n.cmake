# Builds the two UI text catalogues (i18n/en.json, i18n/pl.json) into the
# program. Included from the top-level CMakeLists.txt it defines
# `mvl_embed_i18n(target)`, which adds a generated source to `target`; run as
# a script (cmake -P) it writes that source. The JSON bytes become arrays of
# byte values, so no text in a catalogue can clash with C++ quoting and no
# compiler limit on string literals applies. An edit to either file rebuilds
# the generated source.

if(CMAKE_SCRIPT_MODE_FILE)
  # Script mode: -DEN=<file> -DPL=<file> -DOUT=<file>
  function(mvl_i18n_bytes file out_var)
    file(READ "${file}" hex HEX)
    # Sixteen bytes a line.
    string(REPEAT "[0-9a-f]" 32 line)
    string(REGEX REPLACE "(${line})" "\\1\n" hex "${hex}")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
    # A terminating zero keeps the array non-empty for an empty file.
    set(${out_var} "${hex}0x00" PARENT_SCOPE)
  endfunction()
  mvl_i18n_bytes("${EN}" en_bytes)
  mvl_i18n_bytes("${PL}" pl_bytes)
  file(WRITE "${OUT}.tmp" "// Generated at build time from i18n/en.json and i18n/pl.json. Do not edit.
#include <string_view>

#include \"i18n/i18n.h\"

namespace {
constexpr unsigned char kCatalogueEn[] = {
${en_bytes}};
constexpr unsigned char kCataloguePl[] = {
${pl_bytes}};
}  // namespace

namespace mvl {
std::string_view embedded_catalogue_en() {
  return {reinterpret_cast<const char*>(kCatalogueEn), sizeof(kCatalogueEn) - 1};
}
std::string_view embedded_catalogue_pl() {
  return {reinterpret_cast<const char*>(kCataloguePl), sizeof(kCataloguePl) - 1};
}
}  // namespace mvl
")
  file(RENAME "${OUT}.tmp" "${OUT}")
  return()
endif()

set(MVL_EMBED_I18N_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

function(mvl_embed_i18n target)
  set(en ${PROJECT_SOURCE_DIR}/i18n/en.json)
  set(pl ${PROJECT_SOURCE_DIR}/i18n/pl.json)
  set(out ${CMAKE_BINARY_DIR}/generated/i18n_catalogues.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DEN=${en} -DPL=${pl} -DOUT=${out} -P ${MVL_EMBED_I18N_SCRIPT}
    DEPENDS ${en} ${pl} ${MVL_EMBED_I18N_SCRIPT}
    COMMENT "Embedding the UI text catalogues"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
