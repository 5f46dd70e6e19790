# The fuzz targets named in three places are the same: those fuzz/CMakeLists.txt
# builds (kv_add_fuzzer), the rows of docs/hardening.md's table of targets,
# and the list scripts/fuzz.sh runs. Run with -DSOURCE_DIR=<the source tree>.
file(STRINGS ${SOURCE_DIR}/fuzz/CMakeLists.txt lines REGEX "^kv_add_fuzzer\\(")
set(built)
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^kv_add_fuzzer\\(([a-z_]+) .*" "\\1" name "${line}")
  list(APPEND built ${name})
endforeach()

file(STRINGS ${SOURCE_DIR}/docs/hardening.md rows REGEX "^\\| `[a-z_]+` \\|")
set(documented)
foreach(row IN LISTS rows)
  string(REGEX REPLACE "^\\| `([a-z_]+)` \\|.*" "\\1" name "${row}")
  list(APPEND documented ${name})
endforeach()

file(STRINGS ${SOURCE_DIR}/scripts/fuzz.sh loop REGEX "^  for t in ")
string(REGEX MATCH "for t in [a-z_ ]+" run "${loop}")
string(REGEX REPLACE "^for t in | +$" "" run "${run}")
string(REPLACE " " ";" run "${run}")

foreach(list built documented run)
  list(SORT ${list})
endforeach()
if(NOT built)
  message(FATAL_ERROR "fuzz/CMakeLists.txt names no kv_add_fuzzer target")
endif()
if(NOT documented STREQUAL built OR NOT run STREQUAL built)
  message(FATAL_ERROR "the fuzz targets differ:\n  fuzz/CMakeLists.txt: ${built}\n"
                      "  docs/hardening.md: ${documented}\n  scripts/fuzz.sh: ${run}")
endif()
message(STATUS "fuzz targets everywhere: ${built}")
