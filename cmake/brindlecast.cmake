# brindlecast_objects(NAME GLOB... [EXCLUDE FILE...]): an object library of the
# sources the globs find, compiled for the brindlecast library:
# position-independent (they go into the shared library too), only the C
# API's symbols visible, the project root and the public headers on their
# include path.
function(brindlecast_objects name)
  cmake_parse_arguments(O "" "" "EXCLUDE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${O_UNPARSED_ARGUMENTS})
  if(O_EXCLUDE)
    list(REMOVE_ITEM srcs ${O_EXCLUDE})
  endif()
  add_library(${name} OBJECT ${srcs})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON CXX_VISIBILITY_PRESET hidden
                                           VISIBILITY_INLINES_HIDDEN ON)
  target_compile_definitions(${name} PRIVATE BRINDLECAST_BUILDING_LIBRARY)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
endfunction()

# brindlecast_test(NAME SOURCES... LIBS...): one GoogleTest executable per area.
function(brindlecast_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 900)
endfunction()
