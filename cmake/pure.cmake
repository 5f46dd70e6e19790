# The fence around the pure cores: one check (pure_check.cmake says what it
# refuses), one ctest test per core.
#
# kv_check_pure(<target> ROOM <room> [NO_THREADS])
#   The test <room>.NoFilesNoClockNoQt, which fails when a source of the
#   library <target> reaches outside a pure core. A folder that holds no
#   other library is the library's whole: every .h and .cpp in it is
#   checked, listed among the target's sources or not. The libraries it
#   links must be pure cores checked before it, JSON or threads. NO_THREADS:
#   the core is built for the browser as well, and starts no thread.
#
# kv_pure_test(<test> ROOM <room> SOURCES <file>... [NO_THREADS] [LINKS <library>...])
#   The same check over the given files, as the test <test>; LINKS are
#   libraries the core links that are not pure, which fail it too.

set(KV_PURE_CHECK ${CMAKE_CURRENT_LIST_DIR}/pure_check.cmake)

function(kv_pure_test test)
  cmake_parse_arguments(PARSE_ARGV 1 pure "NO_THREADS" "ROOM" "SOURCES;LINKS")
  if(NOT pure_ROOM OR NOT pure_SOURCES)
    message(FATAL_ERROR "kv_pure_test(${test}) needs a ROOM and SOURCES")
  endif()
  string(JOIN "|" sources ${pure_SOURCES})
  string(JOIN "|" links ${pure_LINKS})
  set(threads OFF)
  if(pure_NO_THREADS)
    set(threads ON)
  endif()
  add_test(NAME ${test}
    COMMAND ${CMAKE_COMMAND} -DROOM=${pure_ROOM} "-DSOURCES=${sources}" -DNO_THREADS=${threads}
            "-DLINKS=${links}" -P ${KV_PURE_CHECK})
endfunction()

function(kv_check_pure target)
  cmake_parse_arguments(PARSE_ARGV 1 pure "NO_THREADS" "ROOM" "")
  if(NOT TARGET ${target})
    message(FATAL_ERROR "kv_check_pure: there is no library ${target}")
  endif()
  get_target_property(dir ${target} SOURCE_DIR)
  get_target_property(listed ${target} SOURCES)
  if(NOT listed)
    set(listed "")
  endif()
  set(sources "")
  foreach(source IN LISTS listed)
    if(NOT IS_ABSOLUTE ${source})
      set(source ${dir}/${source})
    endif()
    list(APPEND sources ${source})
  endforeach()

  set(libraries 0)
  get_directory_property(defined DIRECTORY ${dir} BUILDSYSTEM_TARGETS)
  foreach(other IN LISTS defined)
    get_target_property(type ${other} TYPE)
    if(type MATCHES "LIBRARY$")
      math(EXPR libraries "${libraries} + 1")
    endif()
  endforeach()
  if(libraries EQUAL 1)
    file(GLOB whole ${dir}/*.h ${dir}/*.cpp)
    list(APPEND sources ${whole})
  endif()
  list(REMOVE_DUPLICATES sources)

  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(linked ${target} INTERFACE_LINK_LIBRARIES)
  else()
    get_target_property(linked ${target} LINK_LIBRARIES)
  endif()
  if(NOT linked)
    set(linked "")
  endif()
  get_property(pure GLOBAL PROPERTY KV_PURE_LIBRARIES)
  set(impure "")
  foreach(library IN LISTS linked)
    if(NOT library IN_LIST pure AND NOT library MATCHES "^(nlohmann_json::nlohmann_json|Threads::Threads)$")
      list(APPEND impure ${library})
    endif()
  endforeach()
  set_property(GLOBAL APPEND PROPERTY KV_PURE_LIBRARIES ${target})

  set(threads "")
  if(pure_NO_THREADS)
    set(threads NO_THREADS)
  endif()
  kv_pure_test(${pure_ROOM}.NoFilesNoClockNoQt ROOM ${pure_ROOM} SOURCES ${sources} ${threads} LINKS ${impure})
endfunction()
