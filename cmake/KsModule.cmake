# Helpers every module uses: one library target per module from the sources below its folder,
# one GoogleTest binary from <module>/tests, and the version block our programs carry.

# ks_module(<name> [DEPS <targets>...] [EXCLUDE <regex>...])
# Builds library <name> from every .cpp below the current folder except tests/, the platform
# sources of other systems (_win.cpp) and what an EXCLUDE pattern matches (sources and headers:
# a sub-folder excluded this way is a target of its own). Headers are included from the project root
# only, as "<module>/<subfolder>/Unit.h", so a header name never means two files.
function(ks_module name)
  cmake_parse_arguments(KS "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  # Headers are listed too, so that Qt's meta-object step sees a new Q_OBJECT header at once,
  # also one whose source is named differently (Facility.h with Facility_posix.cpp).
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  list(FILTER sources EXCLUDE REGEX "/tests/")
  list(FILTER headers EXCLUDE REGEX "/tests/")
  list(FILTER sources EXCLUDE REGEX "_win\\.cpp$")
  foreach(rx IN LISTS KS_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${rx}")
    list(FILTER headers EXCLUDE REGEX "${rx}")
  endforeach()
  if(NOT sources)
    message(FATAL_ERROR "Module ${name} has no sources below ${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  add_library(${name} STATIC ${sources} ${headers})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${KS_DEPS})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
endfunction()

# ks_module_tests(<module> [DEPS <targets>...])
# One test binary <module>_tests from <module>/tests/*.cpp, registered with ctest case by case.
function(ks_module_tests module)
  cmake_parse_arguments(KS "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${module}_tests ${sources})
  target_link_libraries(${module}_tests PRIVATE ${module} ${KS_DEPS} GTest::gtest GTest::gmock ks_test_main)
  set_target_properties(${module}_tests PROPERTIES AUTOMOC ON)
  target_compile_definitions(${module}_tests PRIVATE
    KS_SOURCE_DIR="${PROJECT_SOURCE_DIR}" KS_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${module}_tests DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()

# ks_version_block(<target> [PRODUCT <name>] [VERSION <a.b.c.d>] [STRINGS key=value...])
# Embeds the version block (an ELF note of type "KSVER") into a program or library, so that
# TFileVersionInfo reads its file version and strings such as "ProductName".
function(ks_version_block target)
  cmake_parse_arguments(KS "" "PRODUCT;VERSION" "STRINGS" ${ARGN})
  if(NOT KS_VERSION)
    set(KS_VERSION ${KS_FILE_VERSION})
  endif()
  if(NOT KS_PRODUCT)
    set(KS_PRODUCT ${KS_PRODUCT_NAME})
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_version_block.c)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} -DVERSION=${KS_VERSION} -DPRODUCT=${KS_PRODUCT}
            "-DSTRINGS=${KS_STRINGS}" -P ${PROJECT_SOURCE_DIR}/cmake/VersionBlock.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/cmake/VersionBlock.cmake
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()

# ks_type_library(<target> <xml file>)
# Embeds a type library description (XML: <typelib name=...> with <coclass name= clsid=> and
# <interface name= iid=>) into the library <target> as its ".ks_typelib" section, where
# LoadTypeLibrary reads it without loading the library.
function(ks_type_library target xml)
  get_filename_component(xml "${xml}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_typelib.c)
  file(WRITE "${out}.tmp" "/* Generated: the type library of ${target}. */
__asm__(
  \".pushsection .ks_typelib,\\\"a\\\",@progbits\\n\"
  \".incbin \\\"${xml}\\\"\\n\"
  \".byte 0\\n\"
  \".popsection\\n\");
")
  file(COPY_FILE "${out}.tmp" "${out}" ONLY_IF_DIFFERENT)
  set_source_files_properties(${out} PROPERTIES OBJECT_DEPENDS "${xml}")
  target_sources(${target} PRIVATE ${out})
endfunction()
