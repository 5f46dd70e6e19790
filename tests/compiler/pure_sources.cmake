# Fails when a source of a pure core includes a header that reads or writes
# files, prints, or brings Qt: those cores build unchanged for targets that
# have neither (a browser). A core may forbid more (FORBID: patterns of
# include lines, separated by "!").
# Run as: cmake -DSOURCES=a|b|c [-DFORBID=p!q] -P pure_sources.cmake
set(forbidden
  "<(fcntl|unistd|stdio)\\.h>" "<sys/[a-z]+\\.h>" "<(cstdio|fstream|iostream|filesystem)>" "<Q[A-Za-z]*>"
  "\"(image|readfile|safewrite)\\.h\"")
if(FORBID)
  string(REPLACE "!" ";" more "${FORBID}")
  list(APPEND forbidden ${more})
endif()
string(REPLACE "|" ";" SOURCES "${SOURCES}")
set(failures "")
foreach(source IN LISTS SOURCES)
  file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include")
  foreach(line IN LISTS includes)
    foreach(pattern IN LISTS forbidden)
      if(line MATCHES "${pattern}")
        string(APPEND failures "\n  ${source}: ${line}")
      endif()
    endforeach()
  endforeach()
endforeach()
if(failures)
  message(FATAL_ERROR "A pure core includes a header it must not:${failures}")
endif()
