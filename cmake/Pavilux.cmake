# The program is made of areas (app, render, link, ...). Each area lists its
# sources in cmake/sources/<area>.cmake with pavilux_area():
#
#   pavilux_area(<name>
#     COMMON  <files>   # same behaviour in both builds: compiled once
#     BUILD   <files>   # behaviour differs: compiled once per build
#     DEPENDS <areas>   # areas this one uses
#     LIBS    <libs>    # libraries its headers expose to the areas using it
#     PRIVATE_LIBS <libs> # libraries only its sources use
#     BUILDS  mac|win   # only for these builds (default both))
#
# Every area has Qt Core and threads; anything more it names itself, so that
# an include of a library the area does not declare (Qt Widgets in the link
# code, say) fails to build.
#
# Libraries made: pavilux_<name>_common, pavilux_<name>_mac, pavilux_<name>_win
# (as far as there are sources), and pavilux_mac / pavilux_win linking every
# area of that build. Paths are relative to the top of the source tree.
#
# pavilux_area_lib(<var> <area> <build>) names the library that a target of
# the given build links for that area.

set_property(GLOBAL PROPERTY PAVILUX_AREAS "")
# The top of the source tree, also for projects that read the area lists
# from elsewhere (fuzz/).
get_filename_component(PAVILUX_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)

function(_pavilux_abs out)
  set(files)
  foreach(f ${ARGN})
    list(APPEND files ${PAVILUX_ROOT}/${f})
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

function(pavilux_area name)
  cmake_parse_arguments(A "" "" "COMMON;BUILD;DEPENDS;LIBS;PRIVATE_LIBS;BUILDS" ${ARGN})
  if(NOT A_BUILDS)
    set(A_BUILDS mac win)
  endif()
  set_property(GLOBAL APPEND PROPERTY PAVILUX_AREAS ${name})
  set_property(GLOBAL PROPERTY PAVILUX_AREA_${name}_BUILDS ${A_BUILDS})
  set_property(GLOBAL PROPERTY PAVILUX_AREA_${name}_DEPENDS ${A_DEPENDS})
  set_property(GLOBAL PROPERTY PAVILUX_AREA_${name}_LIBS ${A_LIBS})
  set_property(GLOBAL PROPERTY PAVILUX_AREA_${name}_PRIVATE_LIBS ${A_PRIVATE_LIBS})
  _pavilux_abs(common ${A_COMMON})
  _pavilux_abs(build ${A_BUILD})
  set_property(GLOBAL PROPERTY PAVILUX_AREA_${name}_COMMON ${common})
  set_property(GLOBAL PROPERTY PAVILUX_AREA_${name}_BUILD ${build})
endfunction()

# The sources of an area: COMMON, BUILD or both parts, without headers.
function(pavilux_area_sources out area)
  set(files)
  foreach(part ${ARGN})
    get_property(part_files GLOBAL PROPERTY PAVILUX_AREA_${area}_${part})
    list(APPEND files ${part_files})
  endforeach()
  list(FILTER files INCLUDE REGEX "\\.(c|cpp)$")
  set(${out} ${files} PARENT_SCOPE)
endfunction()

function(pavilux_area_lib out area build)
  get_property(build_sources GLOBAL PROPERTY PAVILUX_AREA_${area}_BUILD)
  if(build_sources)
    set(${out} pavilux_${area}_${build} PARENT_SCOPE)
  else()
    set(${out} pavilux_${area}_common PARENT_SCOPE)
  endif()
endfunction()

function(pavilux_make_libraries)
  get_property(areas GLOBAL PROPERTY PAVILUX_AREAS)
  foreach(build mac win)
    add_library(pavilux_${build} INTERFACE)
  endforeach()
  foreach(area ${areas})
    get_property(common GLOBAL PROPERTY PAVILUX_AREA_${area}_COMMON)
    get_property(build_sources GLOBAL PROPERTY PAVILUX_AREA_${area}_BUILD)
    get_property(depends GLOBAL PROPERTY PAVILUX_AREA_${area}_DEPENDS)
    get_property(libs GLOBAL PROPERTY PAVILUX_AREA_${area}_LIBS)
    get_property(private_libs GLOBAL PROPERTY PAVILUX_AREA_${area}_PRIVATE_LIBS)
    get_property(builds GLOBAL PROPERTY PAVILUX_AREA_${area}_BUILDS)

    # The common part (possibly only headers).
    if(common)
      add_library(pavilux_${area}_common STATIC ${common})
      set(scope PUBLIC)
    else()
      add_library(pavilux_${area}_common INTERFACE)
      set(scope INTERFACE)
    endif()
    # Headers may include their designer form (ui_*.h), generated per library.
    target_include_directories(pavilux_${area}_common ${scope} ${CMAKE_SOURCE_DIR}
      ${CMAKE_BINARY_DIR}/pavilux_${area}_common_autogen/include)
    target_link_libraries(pavilux_${area}_common ${scope} Qt5::Core Threads::Threads ${libs})
    if(common)
      target_compile_options(pavilux_${area}_common PRIVATE -Wall -Wextra)
      if(private_libs)
        target_link_libraries(pavilux_${area}_common PRIVATE ${private_libs})
      endif()
    endif()
    foreach(dep ${depends})
      target_link_libraries(pavilux_${area}_common ${scope} pavilux_${dep}_common)
    endforeach()

    foreach(build ${builds})
      string(TOUPPER ${build} BUILD)
      if(build_sources)
        add_library(pavilux_${area}_${build} STATIC ${build_sources})
        target_compile_definitions(pavilux_${area}_${build} PUBLIC PAVILUX_BUILD_${BUILD}=1)
        target_include_directories(pavilux_${area}_${build} PUBLIC
          ${CMAKE_BINARY_DIR}/pavilux_${area}_${build}_autogen/include)
        target_link_libraries(pavilux_${area}_${build} PUBLIC pavilux_${area}_common)
        if(private_libs)
          target_link_libraries(pavilux_${area}_${build} PRIVATE ${private_libs})
        endif()
        target_compile_options(pavilux_${area}_${build} PRIVATE -Wall -Wextra)
        foreach(dep ${depends})
          pavilux_area_lib(dep_lib ${dep} ${build})
          target_link_libraries(pavilux_${area}_${build} PUBLIC ${dep_lib})
        endforeach()
        target_link_libraries(pavilux_${build} INTERFACE pavilux_${area}_${build})
      else()
        target_link_libraries(pavilux_${build} INTERFACE pavilux_${area}_common)
      endif()
    endforeach()
  endforeach()
  foreach(build mac win)
    string(TOUPPER ${build} BUILD)
    target_compile_definitions(pavilux_${build} INTERFACE PAVILUX_BUILD_${BUILD}=1)
  endforeach()
endfunction()

# Resource lists (.qrc) compiled into every executable of both builds.
function(pavilux_resources)
  _pavilux_abs(files ${ARGN})
  set_property(GLOBAL APPEND PROPERTY PAVILUX_RESOURCES ${files})
endfunction()

# Links a target against one build (mac or win) and compiles in that build's
# resources: the stylesheet and the icons. AREAS limits the link to those
# areas (and what they depend on); without it the target links everything.
function(pavilux_link_build target build)
  cmake_parse_arguments(L "" "" "AREAS" ${ARGN})
  # The resources are compiled once per build into an object library; its
  # objects are linked whole, so their static registration always runs.
  if(NOT TARGET pavilux_resources_${build})
    get_property(resources GLOBAL PROPERTY PAVILUX_RESOURCES)
    add_library(pavilux_resources_${build} OBJECT
      ${CMAKE_SOURCE_DIR}/Resources/Style_${build}.qrc ${resources})
    target_link_libraries(pavilux_resources_${build} PRIVATE Qt5::Core)
  endif()
  target_link_libraries(${target} PRIVATE pavilux_resources_${build})
  if(L_AREAS)
    string(TOUPPER ${build} BUILD)
    target_compile_definitions(${target} PRIVATE PAVILUX_BUILD_${BUILD}=1)
    foreach(area ${L_AREAS})
      pavilux_area_lib(lib ${area} ${build})
      target_link_libraries(${target} PRIVATE ${lib})
    endforeach()
  else()
    target_link_libraries(${target} PRIVATE pavilux_${build})
  endif()
endfunction()
