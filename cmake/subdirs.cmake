# Adds every direct subdirectory of the current source directory that has a
# CMakeLists.txt, so that each area keeps its build rules to itself.
file(GLOB _children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
list(SORT _children)
foreach(_child ${_children})
  get_filename_component(_dir ${_child} DIRECTORY)
  add_subdirectory(${_dir})
endforeach()
