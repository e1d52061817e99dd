# Touching a header rebuilds exactly the Octave modules that include it. In a
# copy of the sources (the real tree is never touched): configure, build the
# modules, then for each header of the table touch it, build again and
# compare the modules that were linked anew with the expected ones.
#   cmake -DTVPROX_SOURCE_DIR=<project> -DWORK_DIR=<scratch folder> [-DGENERATOR=<generator>] -P header_deps.cmake
cmake_minimum_required(VERSION 3.20)
include(${TVPROX_SOURCE_DIR}/cmake/tvproxLists.cmake)
tvprox_read_sources(${TVPROX_SOURCE_DIR})

# header -> the modules that include it, directly or through another header:
# one that every module shares and one of a single module, which must leave
# the others alone.
set(cases
  "common/tiles.h=planarprox,planarproxpar,tvdenoise_mex,volumeproxpar"
  "planarprox/denoise2d.h=planarprox,tvdenoise_mex")

set(copy ${WORK_DIR}/source)
set(build ${WORK_DIR}/build)
file(REMOVE_RECURSE ${WORK_DIR})
# What a build of the modules reads: the top-level files, cmake/, and every
# folder that holds a source or help file of sources.txt (which CMake checks
# are there, the extension's and the libraries' no module compiles included).
set(folders cmake)
foreach(lib IN LISTS TVPROX_LIBRARIES)
  foreach(f IN LISTS TVPROX_LIBRARY_${lib}_FILES)
    get_filename_component(folder ${f} DIRECTORY)
    list(APPEND folders ${folder})
  endforeach()
endforeach()
foreach(module IN LISTS TVPROX_MODULES)
  foreach(f IN LISTS TVPROX_MODULE_${module}_SOURCES TVPROX_MODULE_${module}_HELP)
    get_filename_component(folder ${f} DIRECTORY)
    list(APPEND folders ${folder})
  endforeach()
endforeach()
foreach(e IN LISTS TVPROX_EXTENSIONS)
  foreach(f IN LISTS TVPROX_EXTENSION_${e}_SOURCES)
    get_filename_component(folder ${f} DIRECTORY)
    list(APPEND folders ${folder})
  endforeach()
endforeach()
list(REMOVE_DUPLICATES folders)
foreach(folder IN LISTS folders)
  get_filename_component(parent ${folder} DIRECTORY)
  file(COPY ${TVPROX_SOURCE_DIR}/${folder} DESTINATION ${copy}/${parent})
endforeach()
file(COPY ${TVPROX_SOURCE_DIR}/CMakeLists.txt ${TVPROX_SOURCE_DIR}/VERSION ${TVPROX_SOURCE_DIR}/Contents.m
          ${TVPROX_SOURCE_DIR}/numeric-flags.txt ${TVPROX_SOURCE_DIR}/sources.txt DESTINATION ${copy})
foreach(m IN LISTS TVPROX_MFILES)
  configure_file(${TVPROX_SOURCE_DIR}/${m} ${copy}/${m} COPYONLY)
endforeach()

set(generator "")
if(GENERATOR)
  set(generator -G ${GENERATOR})
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -S ${copy} -B ${build} ${generator} -DTVPROX_TESTS=OFF -DTVPROX_BENCH=OFF
  OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "configuring the copy failed:\n${out}")
endif()
set(targets "")
foreach(module IN LISTS TVPROX_MODULES)
  list(APPEND targets octave_${module})
endforeach()

# Builds the modules and sets <out> to those that were linked.
function(build_modules out)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${build} --target ${targets} -j 4
    OUTPUT_VARIABLE log ERROR_VARIABLE log RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "building the copy failed:\n${log}")
  endif()
  string(REGEX MATCHALL "Linking Octave module [A-Za-z0-9_]+" lines "${log}")
  list(TRANSFORM lines REPLACE "Linking Octave module " "")
  list(SORT lines)
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

build_modules(linked)
if(NOT linked)
  message(FATAL_ERROR "the first build linked no module")
endif()
build_modules(linked)
if(linked)
  message(FATAL_ERROR "a build with nothing changed linked ${linked}")
endif()

set(failures 0)
foreach(c IN LISTS cases)
  string(REPLACE "=" ";" c "${c}")
  list(GET c 0 header)
  list(GET c 1 expected)
  string(REPLACE "," ";" expected "${expected}")
  list(SORT expected)
  if(NOT EXISTS ${copy}/${header})
    message(SEND_ERROR "${header}: no such header (update the table of this test)")
    math(EXPR failures "${failures} + 1")
    continue()
  endif()
  file(TOUCH ${copy}/${header})
  build_modules(linked)
  if(linked STREQUAL expected)
    message(STATUS "touch ${header}: rebuilt ${linked}")
  else()
    message(SEND_ERROR "touch ${header}: rebuilt \"${linked}\", expected \"${expected}\"")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
if(failures EQUAL 0)
  file(REMOVE_RECURSE ${WORK_DIR})
endif()
