# The check behind kv_check_pure (pure.cmake): fails, naming file, line and
# reason, when a source of a pure core reaches outside it. A pure core takes
# cells, text and numbers and gives cells, text and numbers, the same on
# every machine: it opens no file, prints nothing, reads no clock, depends on
# no locale, knows no Qt, no command line, database or network, and starts
# no process. A core built for the browser as well (NO_THREADS) also starts
# no thread.
#
# Headers that serve only those ends are refused by name. <cstdio> and
# <chrono> are not: number formatting (snprintf) and durations are pure, so
# their other half is refused by the calls that use it (fopen, printf,
# stderr, clock::now()). Nor are <istream> and <ostream>: a core may read or
# write a stream that its caller opened.
#
# A core that links a library that is not pure (LINKS) fails as well.
#
# Run as: cmake -DROOM=<room> -DSOURCES=<a|b|c> [-DNO_THREADS=ON] [-DLINKS=<x|y>] -P pure_check.cmake

# Each rule: a regular expression that a line (its // comment left out)
# must not match, then what it stands for.
set(include "^[ \t]*#[ \t]*include[ \t]*")
set(call "(^|[^A-Za-z0-9_])")
set(rules
  "${include}<(fstream|filesystem|fcntl\\.h|unistd\\.h|dirent\\.h|sys/[a-z_/]+\\.h)>"
    "files"
  "${include}\"(image|readfile|safewrite|compilerun|filesetup|evolvedir|clockseed)\\.h\""
    "files (an edge of this project)"
  "${call}(fopen|freopen|fclose|fread|fwrite|fgets|fgetc|fputc|fputs|fflush|tmpfile|fscanf)[ \t]*\\("
    "files"
  "${include}<(iostream|print|syncstream)>"
    "printing"
  "${call}(printf|fprintf|vprintf|vfprintf|puts|putchar|perror|scanf)[ \t]*\\("
    "printing"
  "${call}(stdout|stderr|stdin)([^A-Za-z0-9_]|$)"
    "printing"
  "${include}<(ctime|time\\.h)>"
    "clocks"
  "([.:]now|clock_gettime|gettimeofday)[ \t]*\\("
    "clocks"
  "${include}<(clocale|locale|locale\\.h|cctype|ctype\\.h|cwchar|wchar\\.h|cwctype|wctype\\.h|codecvt)>"
    "the locale"
  "${include}<(sstream|iomanip)>"
    "the locale (string streams format by it)"
  "${call}(locale_t|setlocale|newlocale|uselocale|std::locale|imbue)([^A-Za-z0-9_]|$)"
    "the locale"
  "${include}<(Q[A-Za-z]*|Qt[A-Za-z]*/[A-Za-z]+)>"
    "Qt"
  "${include}(<CLI/[A-Za-z/]+\\.hpp>|\"(optionbind|usage)\\.h\")"
    "the command line"
  "${include}(<(sqlite3\\.h|httplib\\.h|netdb\\.h|netinet/[a-z]+\\.h|arpa/[a-z]+\\.h)>|\"(store|hillserver)\\.h\")"
    "a database or the network"
  "${include}<(zlib\\.h|openssl/[a-z]+\\.h)>"
    "zlib or OpenSSL, which the browser build has not"
  "${include}(<(csignal|signal\\.h|spawn\\.h|mpi\\.h)>|\"stopsignals\\.h\")"
    "processes"
  "${call}(getenv|system|popen|fork|execl|execlp|execv|execvp|execve|getpid|kill)[ \t]*\\("
    "processes")
if(NO_THREADS)
  list(APPEND rules
    "${include}<(thread|future|mutex|shared_mutex|condition_variable|semaphore|latch|barrier|stop_token|pthread\\.h)>"
      "threads (a core the browser builds)")
endif()

string(REPLACE "|" ";" SOURCES "${SOURCES}")
if(NOT SOURCES)
  message(FATAL_ERROR "the ${ROOM} core has no sources to check")
endif()
set(failures "")
foreach(source IN LISTS SOURCES)
  file(READ "${source}" text)
  # One list element a line: the characters a CMake list treats specially
  # stand aside as words until a line is shown.
  string(REPLACE "\\" "@kv-backslash@" text "${text}")
  string(REPLACE "[" "@kv-open@" text "${text}")
  string(REPLACE "]" "@kv-close@" text "${text}")
  string(REPLACE ";" "@kv-semicolon@" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    string(REGEX REPLACE "//.*" "" code "${line}")
    set(rest ${rules})
    while(rest)
      list(POP_FRONT rest pattern reason)
      if(code MATCHES "${pattern}")
        string(STRIP "${code}" shown)
        string(REPLACE "@kv-backslash@" "\\" shown "${shown}")
        string(REPLACE "@kv-open@" "[" shown "${shown}")
        string(REPLACE "@kv-close@" "]" shown "${shown}")
        string(REPLACE "@kv-semicolon@" ";" shown "${shown}")
        string(APPEND failures "\n  ${source}:${number}: ${reason}: ${shown}")
      endif()
    endwhile()
  endforeach()
endforeach()
string(REPLACE "|" ";" LINKS "${LINKS}")
foreach(library IN LISTS LINKS)
  string(APPEND failures "\n  it links ${library}, which is not a pure core")
endforeach()
if(failures)
  message(FATAL_ERROR "The ${ROOM} core must stay pure, but:${failures}")
endif()
