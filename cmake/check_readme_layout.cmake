# cmake -DROOT=<source folder> -P check_readme_layout.cmake
# The layout table of README.md names every library folder of CMakeLists.txt
# (qorvan_library(<name> <folder> DEPS ...)) in a line of its own, and every
# src/ folder it names is such a library.
cmake_policy(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/library_list.cmake)
set(folders "")
foreach(l IN LISTS libs)
  list(APPEND folders "${folder_${l}}")
endforeach()

# Rows of the table: "| `src/<folder>` | what |".
file(STRINGS "${ROOT}/README.md" rows REGEX "^\\| `src/[^`]*` \\|")
set(listed "")
set(faults "")
foreach(r IN LISTS rows)
  string(REGEX REPLACE "^\\| `(src/[^`]*)` \\|.*" "\\1" folder "${r}")
  string(REGEX REPLACE "/$" "" folder "${folder}")
  if(folder IN_LIST listed)
    list(APPEND faults "README.md lists ${folder} twice")
  endif()
  list(APPEND listed "${folder}")
  if(NOT folder IN_LIST folders)
    list(APPEND faults "README.md lists ${folder}, which is no library of CMakeLists.txt")
  endif()
endforeach()
foreach(f IN LISTS folders)
  if(NOT f IN_LIST listed)
    list(APPEND faults "README.md's layout table has no line for ${f}")
  endif()
endforeach()

if(faults)
  list(JOIN faults "\n" text)
  message(FATAL_ERROR "layout table:\n${text}")
endif()
list(LENGTH folders n)
message(STATUS "layout table: ${n} library folders, one line each")
