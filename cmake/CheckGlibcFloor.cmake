# Fails when a program asks glibc for a symbol version newer than the floor,
# so that a new call cannot raise the glibc that the shipped binaries need
# without anyone noticing (README.md, "The glibc floor"). Run after every link
# of a shipped binary (pellomar_keep_glibc_floor, compat/CMakeLists.txt) and as
# a test:
#
#   cmake -DFILES=<program>[;<program>...] -DFLOOR=2.17 [-DOBJDUMP=<objdump>] -P CheckGlibcFloor.cmake
#
# Reads the dynamic symbol table (objdump -T): every GLIBC_<version> there
# must be at most GLIBC_<FLOOR>, and none may be GLIBC_PRIVATE. Prints the
# highest version each program asks for.
if(NOT FILES OR NOT FLOOR)
  message(FATAL_ERROR "usage: cmake -DFILES=<programs> -DFLOOR=<version> [-DOBJDUMP=<objdump>] -P ${CMAKE_CURRENT_LIST_FILE}")
endif()
if(NOT OBJDUMP)
  find_program(OBJDUMP objdump REQUIRED)
endif()

set(failed "")
foreach(file IN LISTS FILES)
  execute_process(COMMAND "${OBJDUMP}" -T "${file}"
    OUTPUT_VARIABLE table ERROR_VARIABLE error RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -T ${file} failed (${status}): ${error}")
  endif()
  string(REPLACE "\n" ";" lines "${table}")
  set(highest "")
  set(newer "")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "[ (]GLIBC_([0-9.]+|PRIVATE)\\)?[ \t]+(.+)$")
      continue()
    endif()
    set(version "${CMAKE_MATCH_1}")
    # The symbol's name is the last word (objdump may put a size or a
    # library's name before it).
    string(REGEX REPLACE ".*[ \t]" "" symbol "${CMAKE_MATCH_2}")
    if(version STREQUAL "PRIVATE")
      list(APPEND newer "${symbol} (GLIBC_PRIVATE)")
      continue()
    endif()
    if(highest STREQUAL "" OR version VERSION_GREATER highest)
      set(highest "${version}")
    endif()
    if(version VERSION_GREATER FLOOR)
      list(APPEND newer "${symbol} (GLIBC_${version})")
    endif()
  endforeach()
  get_filename_component(name "${file}" NAME)
  if(newer)
    list(SORT newer)
    string(REPLACE ";" "\n  " listed "${newer}")
    string(APPEND failed "${file} asks for symbols newer than the glibc floor ${FLOOR}:\n  ${listed}\n")
  elseif(highest STREQUAL "")
    string(APPEND failed "${file} asks glibc for nothing: not a dynamically linked program?\n")
  else()
    message(STATUS "${name}: glibc ${highest} at most (floor ${FLOOR})")
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "${failed}Redirect each to compat/glibc_floor.c (see README.md, \"The glibc floor\").")
endif()
