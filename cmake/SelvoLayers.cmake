# One static library per source folder, with the folders it may use named once.
#
#   selvo_layer(<dir> DEPS <dir>... [QT] [LIBS <target>...])
#
# The folder gets its target (selvo_<dir with / as _>) with its first source file: sources are
# the .cpp/.c files below <dir>, without those of nested layer folders and without main.cpp
# (program entry points live in programs/) and without those of SELVO_OBJECT_DIRS. The allowed
# edges are also written to ${CMAKE_BINARY_DIR}/layers.txt, which the layering check reads.

set_property(GLOBAL PROPERTY SELVO_LAYER_DIRS "")

# Folders whose sources are linked into every program as objects instead of being archived in
# their layer's library: the replaced global operator new/delete, which nothing references by
# name (programs/CMakeLists.txt makes selvo_alloc_operators of it).
set(SELVO_OBJECT_DIRS platform/alloc_operators)
set_property(GLOBAL PROPERTY SELVO_LAYER_RULES "")

# Project-wide warnings for our own code (not for the LZMA SDK sources).
set(SELVO_WARNINGS -Wall -Wextra -Wformat=2 $<$<BOOL:${SELVO_WERROR}>:-Werror>)

# The LZMA SDK ships as C sources in Debian's lzma-dev; we compile them into the project.
set(_lzma_dir /usr/include/lzma)
if(EXISTS ${_lzma_dir}/LzmaEnc.c)
  add_library(selvo_lzma STATIC ${_lzma_dir}/LzmaEnc.c ${_lzma_dir}/LzmaDec.c ${_lzma_dir}/LzFind.c)
  target_compile_definitions(selvo_lzma PUBLIC _7ZIP_ST)
  # Private: the SDK's Types.h defines the macros True and False and a type Bool, so our code
  # includes the SDK headers as <lzma/...> only in the LZMA wrapper, never through the path.
  target_include_directories(selvo_lzma SYSTEM PRIVATE ${_lzma_dir})
  set_target_properties(selvo_lzma PROPERTIES POSITION_INDEPENDENT_CODE ON)
else()
  message(FATAL_ERROR "LZMA SDK sources not found in ${_lzma_dir}: run tools/install-deps")
endif()

# Declares the include edges of a folder, or of one file, that is not a library (bench/,
# bench/gui_scan.cpp): the layering check holds its #includes to DEPS like a layer's, and to no
# Qt header unless QT is given.
function(selvo_layer_edges dir)
  cmake_parse_arguments(L "QT" "" "DEPS" ${ARGN})
  string(REPLACE ";" " " deps_text "${L_DEPS}")
  set(qt_flag "noqt")
  if(L_QT)
    set(qt_flag "qt")
  endif()
  get_property(rules GLOBAL PROPERTY SELVO_LAYER_RULES)
  set(rules "${rules}${dir}|${qt_flag}|${deps_text}\n")
  set_property(GLOBAL PROPERTY SELVO_LAYER_RULES "${rules}")
  file(WRITE ${CMAKE_BINARY_DIR}/layers.txt "${rules}")
endfunction()

function(selvo_target_name dir out)
  string(REPLACE "/" "_" n "${dir}")
  set(${out} selvo_${n} PARENT_SCOPE)
endfunction()

macro(selvo_find_qt)
  find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets)
endmacro()

function(selvo_layer dir)
  cmake_parse_arguments(L "QT" "" "DEPS;LIBS" ${ARGN})
  selvo_target_name(${dir} target)
  get_property(SELVO_LAYER_DIRS GLOBAL PROPERTY SELVO_LAYER_DIRS)
  set_property(GLOBAL APPEND PROPERTY SELVO_LAYER_DIRS ${dir})
  string(REPLACE ";" " " deps_text "${L_DEPS}")
  set(qt_flag "noqt")
  if(L_QT)
    set(qt_flag "qt")
  endif()
  get_property(rules GLOBAL PROPERTY SELVO_LAYER_RULES)
  set(rules "${rules}${dir}|${qt_flag}|${deps_text}\n")
  set_property(GLOBAL PROPERTY SELVO_LAYER_RULES "${rules}")
  file(WRITE ${CMAKE_BINARY_DIR}/layers.txt "${rules}")

  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_SOURCE_DIR}/${dir}/*.c)
  set(own_srcs "")
  foreach(s IN LISTS srcs)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${s})
    get_filename_component(name ${s} NAME)
    if(name STREQUAL "main.cpp")
      continue()
    endif()
    # Skip files of nested layer folders (fs/ntfs inside fs, were fs a layer).
    set(nested FALSE)
    foreach(other IN LISTS SELVO_LAYER_DIRS)
      if(other AND NOT other STREQUAL dir)
        string(FIND "${rel}" "${other}/" pos)
        string(FIND "${other}" "${dir}/" inner)
        if(pos EQUAL 0 AND inner EQUAL 0)
          set(nested TRUE)
        endif()
      endif()
    endforeach()
    foreach(object_dir IN LISTS SELVO_OBJECT_DIRS)
      string(FIND "${rel}" "${object_dir}/" objpos)
      if(objpos EQUAL 0)
        set(nested TRUE)
      endif()
    endforeach()
    if(NOT nested)
      list(APPEND own_srcs ${s})
    endif()
  endforeach()

  if(NOT own_srcs)
    return()
  endif()

  add_library(${target} STATIC ${own_srcs})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${SELVO_WARNINGS}>)
  foreach(d IN LISTS L_DEPS)
    selvo_target_name(${d} dep_target)
    if(TARGET ${dep_target})
      target_link_libraries(${target} PUBLIC ${dep_target})
    endif()
  endforeach()
  if(L_LIBS)
    target_link_libraries(${target} PUBLIC ${L_LIBS})
  endif()
  if(L_QT)
    selvo_find_qt()
    set_target_properties(${target} PROPERTIES AUTOMOC ON)
    target_link_libraries(${target} PUBLIC Qt6::Core Qt6::Gui Qt6::Widgets)
  endif()
  set_property(TARGET ${target} PROPERTY SELVO_QT ${L_QT})
  set_property(GLOBAL APPEND PROPERTY SELVO_LAYER_TARGETS ${target})
endfunction()

# Walks a target's link libraries (our targets transitively) and fails configure when a library
# that is not allowed Qt reaches it.
function(_selvo_links_qt target out)
  set(found FALSE)
  get_target_property(libs ${target} LINK_LIBRARIES)
  get_target_property(ilibs ${target} INTERFACE_LINK_LIBRARIES)
  foreach(l IN LISTS libs ilibs)
    if(l MATCHES "^Qt[56]?::" OR l MATCHES "libQt")
      set(found TRUE)
    elseif(TARGET ${l} AND l MATCHES "^selvo_")
      _selvo_links_qt(${l} sub)
      if(sub)
        set(found TRUE)
      endif()
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(selvo_check_qt_free_layers)
  get_property(targets GLOBAL PROPERTY SELVO_LAYER_TARGETS)
  foreach(t IN LISTS targets)
    get_target_property(qt ${t} SELVO_QT)
    if(NOT qt)
      _selvo_links_qt(${t} links)
      if(links)
        message(FATAL_ERROR "${t} links Qt, but only the layers declared with QT may")
      endif()
    endif()
  endforeach()
endfunction()

# Our own compile flags for targets that are not layers (programs, tests, benchmarks).
function(selvo_own_code target)
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${SELVO_WARNINGS}>)
endfunction()

# Links a layer target when it exists (a folder without sources has none yet).
function(selvo_link_layers target)
  foreach(d IN LISTS ARGN)
    selvo_target_name(${d} t)
    if(TARGET ${t})
      target_link_libraries(${target} PRIVATE ${t})
    endif()
  endforeach()
endfunction()
