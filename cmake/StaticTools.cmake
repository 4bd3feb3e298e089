# External libraries of the index library, each behind an interface target
# that picks the shared library or, for a program whose property
# MVL_STATIC_RUNTIME is set, the static archive.
#
# The console tools `mvl-search` and `mvl-graph` run as a process of their
# own for every query an agent makes, so their start-up counts: linked
# statically (SQLite, ICU, PCRE2 and the C++ runtime), they map and relocate
# only the C library when they start. The desktop program stays dynamic:
# WebKitGTK brings its own shared SQLite, and two copies of one library in a
# process would not share their state. `mvl-index` stays dynamic too, as
# poppler (for PDF text) needs the shared C++ runtime.

foreach(archive sqlite3 icui18n icuuc icudata pcre2-8)
  string(MAKE_C_IDENTIFIER "MVL_ARCHIVE_${archive}" var)
  find_library(${var} NAMES lib${archive}.a)
endforeach()

set(_mvl_static "$<BOOL:$<TARGET_PROPERTY:MVL_STATIC_RUNTIME>>")
set(_mvl_shared "$<NOT:${_mvl_static}>")

function(mvl_external_library name shared)
  set(archives ${ARGN})
  add_library(${name} INTERFACE)
  target_link_libraries(${name} INTERFACE "$<${_mvl_shared}:${shared}>")
  foreach(archive IN LISTS archives)
    target_link_libraries(${name} INTERFACE "$<${_mvl_static}:${archive}>")
  endforeach()
  # Headers come from the shared library's target either way.
  target_include_directories(${name} INTERFACE $<TARGET_PROPERTY:${shared},INTERFACE_INCLUDE_DIRECTORIES>)
endfunction()

mvl_external_library(mvl_ext_sqlite SQLite::SQLite3 ${MVL_ARCHIVE_sqlite3} m ${CMAKE_DL_LIBS} Threads::Threads)
mvl_external_library(mvl_ext_icu_i18n ICU::i18n ${MVL_ARCHIVE_icui18n})
mvl_external_library(mvl_ext_icu_uc ICU::uc ${MVL_ARCHIVE_icuuc} ${MVL_ARCHIVE_icudata} ${CMAKE_DL_LIBS})
mvl_external_library(mvl_ext_pcre2 PkgConfig::PCRE2 ${MVL_ARCHIVE_pcre2_8})

# Marks a program to be linked with the static archives and the static C++
# runtime.
function(mvl_static_runtime program)
  foreach(var MVL_ARCHIVE_sqlite3 MVL_ARCHIVE_icui18n MVL_ARCHIVE_icuuc MVL_ARCHIVE_icudata MVL_ARCHIVE_pcre2_8)
    if(NOT ${var})
      message(STATUS "${program}: ${var} not found, linked with the shared libraries")
      return()
    endif()
  endforeach()
  set_target_properties(${program} PROPERTIES MVL_STATIC_RUNTIME ON)
  target_link_options(${program} PRIVATE -static-libstdc++ -static-libgcc)
endfunction()
