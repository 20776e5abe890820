# cmake -DROOT=<source folder> -DSTATE=<file> -DMODE=before|after -P check_clean_tree.cmake
# A test run leaves the source tree as it found it: "before" records what
# `git status` shows when the suites start, "after" fails on every entry that
# appeared since (a new untracked file, a tracked file changed). Where the
# source folder is no git checkout there is nothing to compare.
cmake_policy(VERSION 3.20)
if(NOT ROOT OR NOT STATE OR NOT MODE)
  message(FATAL_ERROR "ROOT, STATE and MODE must be set")
endif()
find_program(GIT git)
if(GIT)
  execute_process(COMMAND ${GIT} -C ${ROOT} status --porcelain --untracked-files=all
                  OUTPUT_VARIABLE status RESULT_VARIABLE rc ERROR_QUIET)
endif()
if(NOT GIT OR NOT rc EQUAL 0)
  message(STATUS "clean tree: ${ROOT} is no git checkout, nothing to compare")
  return()
endif()
string(REPLACE "\n" ";" now "${status}")
list(FILTER now EXCLUDE REGEX "^$")

if(MODE STREQUAL "before")
  file(WRITE "${STATE}" "${status}")
  list(LENGTH now n)
  message(STATUS "clean tree: ${n} entries before the suites")
  return()
endif()

if(NOT EXISTS "${STATE}")
  message(FATAL_ERROR "clean tree: ${STATE} is missing; the \"before\" step did not run")
endif()
file(READ "${STATE}" was)
string(REPLACE "\n" ";" was "${was}")
set(added "")
foreach(e IN LISTS now)
  if(NOT e IN_LIST was)
    list(APPEND added "${e}")
  endif()
endforeach()
if(added)
  list(JOIN added "\n" text)
  message(FATAL_ERROR "the test run left these in the source tree (tests write inside their temporary folders only):\n${text}")
endif()
message(STATUS "clean tree: the test run left nothing in the source tree")
