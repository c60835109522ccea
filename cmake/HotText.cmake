# The program's hot code in one place (command/HotText.md): the functions a run executes, listed
# in a text file, are linked together at the front of the code section, so a run faults in a
# few megabytes of its code less. The linker's own script is taken as it is and the list goes in
# at the start of its code section, after the compiler's start-up code; a linker whose script
# has no such place links as before. Every object is compiled with -ffunction-sections
# (top-level CMakeLists.txt), so each function has a section of its own to place.
function(qz_hot_text target list)
  if(QZ_SANITIZE OR QZ_TSAN OR QZ_FUZZ OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    return()
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list})
  set(probe ${CMAKE_CURRENT_BINARY_DIR}/hot_text_probe.cpp)
  file(WRITE ${probe} "int main() { return 0; }\n")
  set(flags)
  if(QZ_LINKER_PACKS_RELOCS)
    list(APPEND flags -Wl,-z,pack-relative-relocs)
  endif()
  execute_process(
    COMMAND ${CMAKE_CXX_COMPILER} ${flags} -Wl,--verbose ${probe} -o
            ${CMAKE_CURRENT_BINARY_DIR}/hot_text_probe
    OUTPUT_VARIABLE verbose ERROR_QUIET RESULT_VARIABLE failed)
  # The script in effect sits between two lines of '=' signs.
  string(REGEX MATCH "\n=+\n(.*)\n=+\n" script "${verbose}")
  set(script "${CMAKE_MATCH_1}")
  set(anchor "*(.text.unlikely .text.*_unlikely .text.unlikely.*)")
  string(FIND "${script}" "${anchor}" at)
  if(failed OR at EQUAL -1)
    message(STATUS "The linker's script has no place for the hot functions: linked as before")
    return()
  endif()
  file(STRINGS ${list} names REGEX "^[A-Za-z_][A-Za-z0-9_.$]*$")
  # The compiler's start-up code (static initialisers and what only they call) runs in every
  # run too: it goes first, then the list.
  # The C run-time's own code (the entry point) has no section of its own: plain .text, which
  # every object of ours leaves empty.
  set(placed "*(.text.startup .text.startup.*)\n    *(.text)\n    ")
  foreach(name ${names})
    string(APPEND placed "*(.text.${name})\n    ")
  endforeach()
  string(APPEND placed "${anchor}")
  string(REPLACE "${anchor}" "${placed}" script "${script}")
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}.ld)
  # Written only when it changes, so that configuring again relinks nothing.
  file(CONFIGURE OUTPUT ${out} CONTENT "${script}\n" @ONLY)
  target_link_options(${target} PRIVATE "LINKER:-T,${out}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${out})
endfunction()
