# One static library per source folder. Sources are picked up from the folder
# (not its sub-folders, unless they are listed or RECURSE is given), so adding
# a file to a module needs no edit here.
#
# DEPENDS names the modules this one may use, and nothing else: they are its
# link edges, and tests/architecture/check_includes.py reads these lines to
# check that every #include between modules follows them. EXTERNAL names the
# outside libraries it links.
function(mvl_module name dir)
  set(options RECURSE)
  set(multi SUBDIRS DEPENDS EXTERNAL)
  cmake_parse_arguments(M "${options}" "" "${multi}" ${ARGN})
  set(globs ${dir}/*.cpp ${dir}/*.c)
  foreach(sub IN LISTS M_SUBDIRS)
    list(APPEND globs ${dir}/${sub}/*.cpp ${dir}/${sub}/*.c)
  endforeach()
  if(M_RECURSE)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${globs})
  endif()
  if(NOT sources)
    set(stub ${CMAKE_BINARY_DIR}/stubs/${name}_empty.cpp)
    file(WRITE ${stub} "// ${name} has no sources yet\n")
    set(sources ${stub})
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE ${MVL_WARNINGS})
  target_link_libraries(${name} PUBLIC ${M_DEPENDS} ${M_EXTERNAL})
endfunction()

# One test program per test folder, discovered by CTest.
function(mvl_test_folder name dir)
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_compile_options(${name} PRIVATE ${MVL_WARNINGS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE mvl_test_support ${ARGN})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "MVL_BUILD_DIR=${PROJECT_BINARY_DIR}"
               FIXTURES_REQUIRED home_guard)
endfunction()
