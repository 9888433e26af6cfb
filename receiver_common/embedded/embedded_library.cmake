# The embedded variant of a receiver library: the library's sources and receiver_common's
# compiled once more with NORVA_EMBEDDED (messages to the front end's norva_embedded_message,
# nothing exported), for our own front ends (tools, norva-tcp, the SoapySDR module) to link
# statically. See norva_embedded.h for what a front end gets.
#
# norva_add_embedded_library(<target>
#   LIBRARY <name in messages>      "libnorva" or "libnorva_sdr"
#   VERSION_SCRIPT <map>            the shared library's: its names are the C interface
#   RENAME_PREFIX <prefix>          to_bin and print_buff become <prefix>to_bin, <prefix>print_buff
#   SOURCES <files...>              the library's own sources (relative to the caller)
#   INCLUDE_DIRS <dirs...>          what those sources include
#   INTERFACE_INCLUDE_DIRS <dirs...>)  the public header's folder
#
# Both variants go into one program, so everything they share by name (receiver_common's
# functions, inline functions of the shared headers, standard-library instantiations) must stay
# apart, each variant using its own copy compiled with its own library name. The variant's
# objects are therefore joined into one relocatable object, with every section group resolved
# inside it, and every symbol but the C interface made local to that object.

function(norva_add_embedded_library target)
  cmake_parse_arguments(E "" "LIBRARY;VERSION_SCRIPT;RENAME_PREFIX"
                        "SOURCES;INCLUDE_DIRS;INTERFACE_INCLUDE_DIRS" ${ARGN})
  get_target_property(common_dir receiver_common SOURCE_DIR)
  get_target_property(common_sources receiver_common SOURCES)
  list(TRANSFORM common_sources PREPEND ${common_dir}/)

  add_library(${target}_objects OBJECT ${E_SOURCES} ${common_sources})
  target_include_directories(${target}_objects PRIVATE ${E_INCLUDE_DIRS} ${common_dir})
  target_compile_definitions(${target}_objects PRIVATE
    NORVA_EMBEDDED NORVA_EMBEDDED_LIBRARY="${E_LIBRARY}")
  target_link_libraries(${target}_objects PRIVATE PkgConfig::LIBUSB)
  set_target_properties(${target}_objects PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)

  # The names that stay global: the exports listed in the shared library's version script.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${E_VERSION_SCRIPT})
  file(STRINGS ${E_VERSION_SCRIPT} map_lines)
  set(keep "")
  foreach(line IN LISTS map_lines)
    if(line MATCHES "^[ \t]*([A-Za-z_][A-Za-z0-9_]*);")
      string(APPEND keep "${CMAKE_MATCH_1}\n")
    endif()
  endforeach()
  # Beside them, what the embedded build alone offers its front end (norva_embedded.h).
  foreach(name IN ITEMS take_transfer_failure latch_cancel clear_cancel_latch)
    string(APPEND keep "${E_RENAME_PREFIX}${name}\n")
  endforeach()
  set(keep_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_global.txt)
  file(CONFIGURE OUTPUT ${keep_file} CONTENT "${keep}")
  set(rename_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_renamed.txt)
  file(CONFIGURE OUTPUT ${rename_file} CONTENT
    "to_bin ${E_RENAME_PREFIX}to_bin\nprint_buff ${E_RENAME_PREFIX}print_buff\n")

  set(joined ${CMAKE_CURRENT_BINARY_DIR}/${target}.o)
  add_custom_command(OUTPUT ${joined}
    COMMAND ${CMAKE_LINKER} -r --force-group-allocation -o ${joined}
            $<TARGET_OBJECTS:${target}_objects>
    COMMAND ${CMAKE_OBJCOPY} --keep-global-symbols=${keep_file} ${joined}
    COMMAND ${CMAKE_OBJCOPY} --redefine-syms=${rename_file} ${joined}
    DEPENDS $<TARGET_OBJECTS:${target}_objects> ${keep_file} ${rename_file}
    COMMAND_EXPAND_LISTS VERBATIM
    COMMENT "Joining ${target} into one object with only its C interface global")
  set_source_files_properties(${joined} PROPERTIES EXTERNAL_OBJECT ON GENERATED ON)

  add_library(${target} STATIC ${joined})
  set_target_properties(${target} PROPERTIES LINKER_LANGUAGE CXX)
  target_include_directories(${target} INTERFACE ${E_INTERFACE_INCLUDE_DIRS}
                                                 ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  target_link_libraries(${target} INTERFACE PkgConfig::LIBUSB Threads::Threads)
endfunction()
