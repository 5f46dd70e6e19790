# Installs the build into PREFIX (emptied first) and checks that every file
# of EXPECTED arrived, that every program in BINDIR came with its manual page
# in MANDIR/man1 and that the page has a NAME and a SYNOPSIS that name the
# program, that each desktop entry starts a program and names an icon that
# were installed with it, and, when VALIDATE names desktop-file-validate,
# that the entries pass it; that the browser arena's page in WEB_PAGE, when
# it has been built, arrived whole in WEB_DIR, and that nothing is there
# when it has not; and that every relative link of the installed documents
# leads to an installed file.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${errors}")
endif()

set(missing)
foreach(file IN LISTS EXPECTED)
  if(NOT EXISTS ${PREFIX}/${file})
    list(APPEND missing ${file})
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "not installed: ${missing}")
endif()

file(GLOB programs RELATIVE ${PREFIX}/${BINDIR} ${PREFIX}/${BINDIR}/*)
foreach(program IN LISTS programs)
  set(page ${PREFIX}/${MANDIR}/man1/${program}.1)
  if(NOT EXISTS ${page})
    message(FATAL_ERROR "${BINDIR}/${program} was installed without its manual page")
  endif()
  # The section heading, then the program's name somewhere in its first
  # lines (help2man and hand-written pages mark it up differently).
  file(READ ${page} text)
  string(REPLACE "\\-" "-" text "${text}")
  foreach(section NAME SYNOPSIS)
    string(REGEX MATCH "\n[.]SH \"?${section}\"?\n[^\n]*${program}" found "${text}")
    if(NOT found)
      message(FATAL_ERROR "the manual page of ${program} has no ${section} section that names it")
    endif()
  endforeach()
endforeach()

file(GLOB entries ${PREFIX}/share/applications/*.desktop)
foreach(entry IN LISTS entries)
  file(STRINGS ${entry} exec REGEX "^Exec=")
  file(STRINGS ${entry} icon REGEX "^Icon=")
  string(REGEX REPLACE "^Exec=([^ ]+).*" "\\1" exec "${exec}")
  string(REGEX REPLACE "^Icon=" "" icon "${icon}")
  if(NOT EXISTS ${PREFIX}/bin/${exec})
    message(FATAL_ERROR "${entry} starts ${exec}, which is not installed")
  endif()
  if(NOT EXISTS ${PREFIX}/share/icons/hicolor/scalable/apps/${icon}.svg)
    message(FATAL_ERROR "${entry} names the icon ${icon}, which is not installed")
  endif()
  if(VALIDATE)
    execute_process(COMMAND ${VALIDATE} ${entry} RESULT_VARIABLE valid OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT valid EQUAL 0)
      message(FATAL_ERROR "${entry} is not a valid desktop entry: ${out}")
    endif()
  endif()
endforeach()

set(built OFF)
if(EXISTS ${WEB_PAGE}/index.html AND EXISTS ${WEB_PAGE}/kravlon.js AND EXISTS ${WEB_PAGE}/kravlon.wasm)
  set(built ON)
endif()
if(built)
  file(GLOB page_files LIST_DIRECTORIES false RELATIVE ${WEB_PAGE} ${WEB_PAGE}/*)
  foreach(file IN LISTS page_files)
    if(NOT EXISTS ${PREFIX}/${WEB_DIR}/${file})
      message(FATAL_ERROR "the browser arena's page was built, but ${WEB_DIR}/${file} was not installed")
    endif()
  endforeach()
elseif(EXISTS ${PREFIX}/${WEB_DIR})
  message(FATAL_ERROR "${WEB_DIR} was installed, but ${WEB_PAGE} holds no built page")
endif()

# Every relative link of the installed documents (the README, docs/ and what
# they link to) leads to an installed file: a reader of
# /usr/share/doc/kravlon meets no broken link. Addresses with a scheme and
# links within a page are left alone.
file(GLOB_RECURSE documents FOLLOW_SYMLINKS ${PREFIX}/${DOC_DIR}/*.md)
set(broken)
foreach(document IN LISTS documents)
  file(READ ${document} text)
  get_filename_component(folder ${document} DIRECTORY)
  # A CMake list does not split inside square brackets: the link's opening
  # becomes a marker and no bracket is left.
  string(REPLACE "](" "@LINK@" text "${text}")
  string(REPLACE "[" "" text "${text}")
  string(REPLACE "]" "" text "${text}")
  string(REGEX MATCHALL "@LINK@[^)\n ]+\\)" links "${text}")
  foreach(link IN LISTS links)
    string(REGEX REPLACE "^@LINK@([^)#]*).*\\)$" "\\1" target "${link}")
    if(target STREQUAL "" OR target MATCHES "^[a-z]+:")
      continue()
    endif()
    if(NOT EXISTS ${folder}/${target})
      file(RELATIVE_PATH shown ${PREFIX} ${document})
      list(APPEND broken "${shown}: ${target}")
    endif()
  endforeach()
endforeach()
list(LENGTH documents count)
if(count LESS 2)
  message(FATAL_ERROR "no installed documents in ${DOC_DIR}")
endif()
if(broken)
  string(REPLACE ";" "\n  " broken "${broken}")
  message(FATAL_ERROR "broken links in the installed documents:\n  ${broken}")
endif()
