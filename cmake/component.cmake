# vonu_component(NAME [DEPS ...] [SOURCES ...] [EXCLUDE ...]): a static library
# from every .cpp in the folder but those named in EXCLUDE (platform adds its
# linux/ sources). Headers are included as "<component>/<file>.h" from the
# project root.
function(vonu_component name)
  cmake_parse_arguments(C "" "" "DEPS;SOURCES;EXCLUDE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(f ${C_EXCLUDE})
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${f})
  endforeach()
  if(NOT srcs AND NOT C_SOURCES)
    # Headers only so far.
    add_library(vonu_${name} INTERFACE)
    target_include_directories(vonu_${name} INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(vonu_${name} INTERFACE ${C_DEPS})
    return()
  endif()
  add_library(vonu_${name} STATIC ${srcs} ${C_SOURCES})
  target_include_directories(vonu_${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  target_compile_features(vonu_${name} PUBLIC cxx_std_23)
  target_link_libraries(vonu_${name} PUBLIC ${C_DEPS})
endfunction()

# vonu_test(NAME [DEPS ...]): one GoogleTest binary from every *_test.cpp in
# the folder, registered with CTest test by test.
function(vonu_test name)
  cmake_parse_arguments(T "" "" "DEPS;SOURCES;PROPERTIES" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  add_executable(${name}_tests ${srcs} ${T_SOURCES})
  target_link_libraries(${name}_tests PRIVATE ${T_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name}_tests PRIVATE
    VONU_SOURCE_DIR="${PROJECT_SOURCE_DIR}" VONU_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60 PROPERTIES ${T_PROPERTIES})
endfunction()
