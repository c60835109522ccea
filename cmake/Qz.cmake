# One static library per subsystem folder. Sources are picked up from the folder so that
# adding a file never needs a build-script edit; dependencies name only lower subsystems.
function(qz_subsystem_library target)
  cmake_parse_arguments(ARG "" "" "DEPENDS;PRIVATE_DEPENDS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    # A subsystem whose code has not arrived yet still offers its place in the layering.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_DEPENDS})
    return()
  endif()
  add_library(${target} STATIC ${srcs})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_DEPENDS} PRIVATE ${ARG_PRIVATE_DEPENDS})
endfunction()

# One test program per subsystem, every GoogleTest case registered with CTest under the label.
# MAIN names the test main library (qz_test_main unless the subsystem needs more started).
function(qz_subsystem_tests name label)
  cmake_parse_arguments(ARG "" "MAIN" "LIBS;EXCLUDE" ${ARGN})
  if(NOT ARG_MAIN)
    set(ARG_MAIN qz_test_main)
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.cpp)
  # Sources of the folder that belong to a program of their own.
  foreach(excluded ${ARG_EXCLUDE})
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${name}/${excluded})
  endforeach()
  if(NOT srcs)
    return()
  endif()
  add_executable(test_${name} ${srcs})
  target_link_libraries(test_${name} PRIVATE ${ARG_LIBS} ${ARG_MAIN} GTest::gtest GTest::gmock)
  qz_definition_files(test_${name})
  set(environment)
  if(QZ_TSAN)
    # The engine library's own threads, which the sanitizer cannot see into (tests/tsan.supp).
    set(environment ENVIRONMENT "TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/tsan.supp")
  endif()
  gtest_discover_tests(test_${name}
    PROPERTIES LABELS ${label} ${environment}
    DISCOVERY_TIMEOUT 60)
endfunction()

# The definition files that ship beside the program, as a list in `out`.
function(qz_definition_file_list out)
  file(GLOB defs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/resources/$*.def
       ${PROJECT_SOURCE_DIR}/resources/*.fields)
  set(${out} ${defs} PARENT_SCOPE)
endfunction()

# The definition files that ship beside the program (resources/, "$*.def" and "*.fields") are
# copied beside the target's executable after each build, as they are installed beside the
# program: the client reads them from its own folder.
function(qz_definition_files target)
  qz_definition_file_list(defs)
  if(defs)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${defs} $<TARGET_FILE_DIR:${target}>
      VERBATIM)
  endif()
endfunction()
