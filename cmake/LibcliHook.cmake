# Makes a copy of the shell library's archive for a static program: its
# completion function becomes weak, so that the program's own definition
# takes its place for every caller inside the library, and stays reachable
# under a second name (talon_libcli_get_completions) for the cases the
# program hands back. A dynamic program gets the same through the dynamic
# linker (dlsym RTLD_NEXT); a static one has no second lookup.
#
# cmake -DIN=libcli.a -DOUT=libcli-talon.a -DAR=... -DNM=... -DOBJCOPY=... -DWORK=dir -P LibcliHook.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${AR} x ${IN} WORKING_DIRECTORY ${WORK} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cannot unpack ${IN}")
endif()
file(GLOB members ${WORK}/*.o)
set(found "")
foreach(member ${members})
  execute_process(COMMAND ${NM} --format=sysv --defined-only ${member} OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot list the symbols of ${member}")
  endif()
  # "cli_get_completions |0000000000005090|   T  |   FUNC|0000000000000587|     |.text"
  if(symbols MATCHES "(^|\n)cli_get_completions *\\|([0-9a-fA-F]+)\\|[^|\n]*\\|[^|\n]*\\|[^|\n]*\\|[^|\n]*\\|([^ \n]+)")
    set(found ${member})
    set(value ${CMAKE_MATCH_2})
    set(section ${CMAKE_MATCH_3})
  endif()
endforeach()
if(found STREQUAL "")
  message(FATAL_ERROR "${IN} does not define cli_get_completions")
endif()
execute_process(COMMAND ${OBJCOPY} --weaken-symbol=cli_get_completions
                        --add-symbol talon_libcli_get_completions=${section}:0x${value},global,function
                        ${found} ${found} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "objcopy could not rework ${found}")
endif()
get_filename_component(folder ${OUT} DIRECTORY)
file(MAKE_DIRECTORY ${folder})
file(REMOVE ${OUT})
execute_process(COMMAND ${AR} rcs ${OUT} ${members} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cannot write ${OUT}")
endif()
