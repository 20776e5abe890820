# Included by the check scripts: reads the library list of ${ROOT}/CMakeLists.txt
# (qorvan_library(<name> <folder> DEPS ...)) into `libs` (the names in order),
# `folder_<name>` and `deps_<name>` (the qorvan_ libraries it builds on, by
# name).
if(NOT ROOT)
  message(FATAL_ERROR "ROOT is not set")
endif()
file(READ "${ROOT}/CMakeLists.txt" top)
string(REGEX MATCHALL "qorvan_library\\([a-z_]+[ ]+[^ ]+[ ]+DEPS[^)]*\\)" decls "${top}")

set(libs "")
foreach(d IN LISTS decls)
  string(REGEX REPLACE "qorvan_library\\(([a-z_]+)[ ]+([^ ]+)[ ]+DEPS([^)]*)\\)" "\\1;\\2;\\3" parts "${d}")
  list(GET parts 0 name)
  list(GET parts 1 folder)
  list(GET parts 2 deps)
  string(REGEX MATCHALL "qorvan_[a-z_]+" deps "${deps}")
  list(TRANSFORM deps REPLACE "^qorvan_" "")
  list(APPEND libs ${name})
  set(folder_${name} "${folder}")
  set(deps_${name} ${deps})
endforeach()
