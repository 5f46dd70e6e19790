# Manual pages. A command-line tool's page is made at build time by help2man
# from the tool's own --help and --version, so that the page never tells
# other options than the tool takes; a program with windows has a page
# written by hand.
#
#   kv_add_manpage(<target> DESCRIPTION "one line for the NAME section")
#   kv_add_written_manpage(<target> PAGE <file.1>)
#
# Either installs the page into share/man/man1 and marks the target as
# having one (the packaging rules install no program without its page);
# kv_add_manpage builds <target>.1 into man/ of the build folder first.
find_program(KV_HELP2MAN help2man)

function(kv_add_manpage target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DESCRIPTION" "")
  if(NOT KV_HELP2MAN)
    message(FATAL_ERROR "help2man is needed for the manual page of ${target}: apt-get install help2man "
                        "(scripts/common.sh installs it)")
  endif()
  if(NOT arg_DESCRIPTION)
    message(FATAL_ERROR "kv_add_manpage(${target}) needs a DESCRIPTION")
  endif()
  # help2man takes the SYNOPSIS from a line "Usage: TOOL ..." and the further
  # forms from lines "  or:  TOOL ...". The tools say "usage:" and align their
  # further forms under the first, so help2man reads them through this
  # script, named like the tool; what the tools print stays as it is.
  set(reader ${PROJECT_BINARY_DIR}/man/help2man/${target})
  file(GENERATE OUTPUT ${reader}
       CONTENT "#!/bin/sh\n\"$<TARGET_FILE:${target}>\" \"$@\" | sed -e 's/^usage: /Usage: /' \
-e '/^Usage: /,/^[^ ]/s/^       \\(${target} \\)/  or:  \\1/'\n"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(page ${PROJECT_BINARY_DIR}/man/${target}.1)
  add_custom_command(
    OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND ${KV_HELP2MAN} --no-info --section=1 --name=${arg_DESCRIPTION} --output=${page} ${reader}
    DEPENDS ${target} ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    COMMENT "Manual page of ${target}"
    VERBATIM)
  add_custom_target(${target}_manpage ALL DEPENDS ${page})
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  set_property(TARGET ${target} PROPERTY KV_MANPAGE ${page})
endfunction()

function(kv_add_written_manpage target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "PAGE" "")
  if(NOT arg_PAGE OR NOT EXISTS ${arg_PAGE})
    message(FATAL_ERROR "kv_add_written_manpage(${target}) needs the PAGE file")
  endif()
  install(FILES ${arg_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 RENAME ${target}.1)
  set_property(TARGET ${target} PROPERTY KV_MANPAGE ${arg_PAGE})
endfunction()
