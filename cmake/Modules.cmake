# One static library per source folder. Sources are picked up from the folder
# (not its sub-folders, unless they are listed), so adding a file to a module
# needs no edit here.
function(mvl_module name dir)
  set(options)
  set(multi SUBDIRS)
  cmake_parse_arguments(M "${options}" "" "${multi}" ${ARGN})
  set(globs ${dir}/*.cpp ${dir}/*.c)
  foreach(sub IN LISTS M_SUBDIRS)
    list(APPEND globs ${dir}/${sub}/*.cpp ${dir}/${sub}/*.c)
  endforeach()
  file(GLOB sources CONFIGURE_DEPENDS ${globs})
  if(NOT sources)
    set(stub ${CMAKE_BINARY_DIR}/stubs/${name}_empty.cpp)
    file(WRITE ${stub} "// ${name} has no sources yet\n")
    set(sources ${stub})
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE ${MVL_WARNINGS})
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
