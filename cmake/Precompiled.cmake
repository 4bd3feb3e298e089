# The precompiled header every C++ target of the project reuses: the standard
# and outside headers that most sources include (through src/core's headers
# or directly), parsed once per build instead of once per source file. Only
# stable outside headers belong here; a project header would make every
# change to it rebuild everything.
#
# The header is built by the small target mvl_pch, so the libraries wait
# for it alone, not for a whole library. Every target that reuses it must be
# compiled with its flags: the same build type, warnings and definitions
# that reach the headers (the GTK flags add only include folders and
# -pthread, which the listed headers do not look at); -Winvalid-pch, which
# CMake adds, turns a mismatch into a warning and MVL_WERROR into an error.
#
# `-DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON` builds without it (each source must
# then include what it uses, as it must anyway). With ccache, compiles that
# use it are cached only under `sloppiness=pch_defines,time_macros`.

set(MVL_PCH_DIR ${CMAKE_BINARY_DIR}/pch)
file(WRITE ${MVL_PCH_DIR}/mvl_pch.cpp.tmp "// The precompiled header's own target has nothing else to compile\n")
file(COPY_FILE ${MVL_PCH_DIR}/mvl_pch.cpp.tmp ${MVL_PCH_DIR}/mvl_pch.cpp ONLY_IF_DIFFERENT)
file(REMOVE ${MVL_PCH_DIR}/mvl_pch.cpp.tmp)

add_library(mvl_pch STATIC ${MVL_PCH_DIR}/mvl_pch.cpp)
target_compile_options(mvl_pch PRIVATE ${MVL_WARNINGS})
target_link_libraries(mvl_pch PRIVATE nlohmann_json::nlohmann_json Threads::Threads)
target_include_directories(mvl_pch SYSTEM PRIVATE $<TARGET_PROPERTY:fmt::fmt,INTERFACE_INCLUDE_DIRECTORIES>)
target_precompile_headers(mvl_pch PRIVATE
  <algorithm> <array> <atomic> <chrono> <cstdint> <cstring> <filesystem> <functional>
  <map> <memory> <mutex> <optional> <set> <sstream> <string> <string_view>
  <system_error> <thread> <unordered_map> <utility> <variant> <vector>
  <nlohmann/json.hpp> <fmt/format.h>)

# Compiles `target` with the shared precompiled header.
function(mvl_use_pch target)
  target_precompile_headers(${target} REUSE_FROM mvl_pch)
endfunction()
