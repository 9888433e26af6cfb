# Checks what an embedded variant's archive defines for the program it is linked into: exactly
# the library's C interface (to_bin and print_buff under their embedded names) and the
# embedded build's own take_transfer_failure, latch_cancel and clear_cancel_latch, every one of them hidden, so nothing is exported
# and nothing else can clash with the other variant.
# Usage: cmake -DREADELF=<readelf> -DARCHIVE=<lib.a> -DEXPECTED=<list.txt> -DPREFIX=<prefix>
#              -P check_embedded_symbols.cmake
execute_process(COMMAND ${READELF} -sW ${ARCHIVE} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf failed on ${ARCHIVE}")
endif()
string(REPLACE "\n" ";" lines "${out}")
set(actual "")
set(visible "")
foreach(line IN LISTS lines)
  # Num: Value Size Type Bind Vis Ndx Name
  if(line MATCHES "^ *[0-9]+: [0-9a-f]+ +[0-9]+ [A-Z_]+ +(GLOBAL|WEAK) +([A-Z]+) +([A-Z0-9]+) (.+)$")
    if(NOT CMAKE_MATCH_3 STREQUAL "UND")
      list(APPEND actual "${CMAKE_MATCH_4}")
      if(NOT CMAKE_MATCH_2 STREQUAL "HIDDEN")
        list(APPEND visible "${CMAKE_MATCH_4}")
      endif()
    endif()
  endif()
endforeach()
file(STRINGS ${EXPECTED} expected)
list(TRANSFORM expected REPLACE "^(to_bin|print_buff)$" "${PREFIX}\\1")
list(APPEND expected "${PREFIX}take_transfer_failure" "${PREFIX}latch_cancel"
     "${PREFIX}clear_cancel_latch")
list(SORT actual)
list(SORT expected)
set(extra ${actual})
list(REMOVE_ITEM extra ${expected})
set(missing ${expected})
list(REMOVE_ITEM missing ${actual})
if(extra OR missing OR visible)
  message(FATAL_ERROR "${ARCHIVE}\n  not in the list: ${extra}\n  missing: ${missing}\n"
                      "  not hidden: ${visible}")
endif()
list(LENGTH actual n)
message(STATUS "${n} global symbols, exactly the C interface, all hidden")
