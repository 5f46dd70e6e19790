# kv_add_qtest(NAME <test> TARGET <qt test program> [ALONE <case>...]
#              [PROPERTIES <ctest properties>...])
#
# A Qt Test program as a ctest test through tests/support/qtest_ctest.py,
# which reports a QSKIP as a skip (exit 77) instead of a pass. Each ALONE
# case (a function, or FUNCTION:TAG for one row) is one that may skip where
# the machine lacks something; it runs as a test of its own, <test>.<case>
# with the tag's spaces as '-', and the main test runs every other case, so
# that a skip never hides the cases that did run.
include_guard(GLOBAL)

function(kv_add_qtest)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "NAME;TARGET" "ALONE;PROPERTIES")
  set(run /usr/bin/python3 ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/qtest_ctest.py $<TARGET_FILE:${arg_TARGET}>)
  if(arg_ALONE)
    add_test(NAME ${arg_NAME} COMMAND ${run} --except ${arg_ALONE})
  else()
    add_test(NAME ${arg_NAME} COMMAND ${run})
  endif()
  set(tests ${arg_NAME})
  foreach(case IN LISTS arg_ALONE)
    string(REPLACE ":" "." name "${case}")
    string(REPLACE " " "-" name "${name}")
    add_test(NAME ${arg_NAME}.${name} COMMAND ${run} ${case})
    list(APPEND tests ${arg_NAME}.${name})
  endforeach()
  set_tests_properties(${tests} PROPERTIES SKIP_RETURN_CODE 77 ${arg_PROPERTIES})
endfunction()
