# Manual pages of the command-line tools, made at build time by help2man
# from each tool's own --help and --version, so that the page never tells
# other options than the tool takes.
#
#   kv_add_manpage(<target> DESCRIPTION "one line for the NAME section")
#
# builds <target>.1 into man/ of the build folder, installs it into
# share/man/man1 and marks the target as having a page (the packaging rules
# install no command-line tool without one).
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
  set(page ${PROJECT_BINARY_DIR}/man/${target}.1)
  add_custom_command(
    OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND ${KV_HELP2MAN} --no-info --section=1 --name=${arg_DESCRIPTION} --output=${page} $<TARGET_FILE:${target}>
    DEPENDS ${target}
    COMMENT "Manual page of ${target}"
    VERBATIM)
  add_custom_target(${target}_manpage ALL DEPENDS ${page})
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  set_property(TARGET ${target} PROPERTY KV_MANPAGE ${page})
endfunction()
