# Fails when a source of the hill's rules includes a header that reads or
# writes files, prints, speaks SQL or HTTP, or brings Qt.
# Run as: cmake -DSOURCES=a|b|c -P pure_hill.cmake
set(forbidden
  "<(fcntl|unistd|stdio|sqlite3|httplib)\\.h>" "<sys/[a-z]+\\.h>" "<(cstdio|fstream|iostream|filesystem)>"
  "<Q[A-Za-z]*>" "\"(image|readfile|safewrite|store|hillserver)\\.h\"")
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
  message(FATAL_ERROR "The hill's rules include a file, SQL, HTTP or Qt header:${failures}")
endif()
