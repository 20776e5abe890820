# qorvan_library(<name> <folder> DEPS <libs...>)
# Builds qorvan_<name> from the .cpp files directly in <folder>.
function(qorvan_library name folder)
  cmake_parse_arguments(Q "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
  if(srcs)
    add_library(qorvan_${name} SHARED ${srcs})
    target_include_directories(qorvan_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(qorvan_${name} PUBLIC ${Q_DEPS})
    qorvan_reuse_pch(qorvan_${name})
  else()
    add_library(qorvan_${name} INTERFACE)
    target_include_directories(qorvan_${name} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(qorvan_${name} INTERFACE ${Q_DEPS})
  endif()
endfunction()

# One precompiled header of the heavy headers (nlohmann-json, fmt, the
# standard library), built once by qorvan_pch and reused by every target.
function(qorvan_reuse_pch target)
  if(NOT target STREQUAL "qorvan_pch")
    target_precompile_headers(${target} REUSE_FROM qorvan_pch)
  endif()
endfunction()

# qorvan_test(<name> <folder> DEPS <libs...>)
# One test program per folder of tests/, from its *_test.cpp files and the
# support libraries of its layer (given in DEPS).
function(qorvan_test name folder)
  cmake_parse_arguments(Q "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*_test.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(test_${name} ${srcs})
  target_link_libraries(test_${name} PRIVATE ${Q_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  qorvan_reuse_pch(test_${name})
  add_dependencies(qorvan_tests test_${name})
  # Run from the source folder: whatever a test leaves in its working folder
  # instead of its temporary one shows in the clean-tree check.
  add_test(NAME ${name} COMMAND test_${name} WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  set_tests_properties(${name} PROPERTIES TIMEOUT 900 ENVIRONMENT "QORVAN_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
endfunction()
