# Writes the GNU Octave package TVPROX_DIST_DIR/tvprox-<version>.tar.gz from
# the source folder TVPROX_SOURCE_DIR, in Octave's package layout:
#   DESCRIPTION, COPYING (the LICENSE), INDEX; DESCRIPTION names every
#           function with the first line of its help (from sources.txt)
#   inst/   the modules' help files and the m-files of sources.txt
#   doc/    README.md and examples/ (pkg installs them as <package>/doc)
#   src/    every module's sources and the headers beside them, and a
#           Makefile that builds each module with $(MKOCTFILE) --mex and the
#           flags of numeric-flags.txt, so pkg install needs no CMake, and
#           puts it, with its help file, in pkg's folder for compiled files;
#           configure does the same where make is missing
# Run by `make dist`:
#   cmake -DTVPROX_SOURCE_DIR=<project> -DTVPROX_DIST_DIR=<folder> -P cmake/dist.cmake
cmake_minimum_required(VERSION 3.20)
foreach(v IN ITEMS TVPROX_SOURCE_DIR TVPROX_DIST_DIR)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "dist.cmake needs -D${v}=<folder>")
  endif()
endforeach()
get_filename_component(root "${TVPROX_SOURCE_DIR}" ABSOLUTE)
get_filename_component(distDir "${TVPROX_DIST_DIR}" ABSOLUTE)
include(${CMAKE_CURRENT_LIST_DIR}/tvproxLists.cmake)
tvprox_read_version(${root})
tvprox_read_flags(${root})
tvprox_read_sources(${root})

set(name tvprox-${TVPROX_VERSION})
set(stage ${distDir}/${name})
set(tarball ${distDir}/${name}.tar.gz)
file(REMOVE_RECURSE ${stage})
file(REMOVE ${tarball})
file(MAKE_DIRECTORY ${stage}/inst ${stage}/src)

# The date of the last commit, so that the same commit gives the same
# DESCRIPTION; today's date outside a git checkout.
execute_process(COMMAND git -C ${root} log -1 --format=%cs
  OUTPUT_VARIABLE TVPROX_DATE OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE gitStatus)
if(NOT gitStatus EQUAL 0 OR NOT TVPROX_DATE MATCHES "^[0-9]+-[0-9]+-[0-9]+$")
  string(TIMESTAMP TVPROX_DATE "%Y-%m-%d" UTC)
endif()
# Every function the package installs, with the first line of its help:
# the m-files (the front-end first), then the modules, as sources.txt lists
# them.
set(TVPROX_FUNCTIONS "")
set(helpFiles "")
# The internal module behind tvdenoise (tvdenoise_mex) is installed but not
# listed: users call tvdenoise.
foreach(m IN LISTS TVPROX_MFILES)
  get_filename_component(base ${m} NAME_WE)
  if(NOT base STREQUAL "Contents" AND NOT base MATCHES "_mex$")
    list(APPEND helpFiles ${m})
  endif()
endforeach()
foreach(module IN LISTS TVPROX_MODULES)
  if(NOT module MATCHES "_mex$")
    list(APPEND helpFiles ${TVPROX_MODULE_${module}_HELP})
  endif()
endforeach()
foreach(h IN LISTS helpFiles)
  get_filename_component(base ${h} NAME_WE)
  file(STRINGS ${root}/${h} h1 REGEX "^%[A-Z0-9_]+  " LIMIT_COUNT 1)
  if(NOT h1)
    message(FATAL_ERROR "${h}: no first help line (%NAME  what it does)")
  endif()
  string(REGEX REPLACE "^%[A-Z0-9_]+ +" "" h1 "${h1}")
  string(REPLACE "\\;" ";" h1 "${h1}")
  string(APPEND TVPROX_FUNCTIONS " ${base}: ${h1}\n")
endforeach()
string(REGEX REPLACE "\n$" "" TVPROX_FUNCTIONS "${TVPROX_FUNCTIONS}")
configure_file(${root}/package/DESCRIPTION.in ${stage}/DESCRIPTION @ONLY)

# doc/: the README and the examples, which pkg installs as <package>/doc.
file(COPY ${root}/README.md DESTINATION ${stage}/doc)
file(GLOB examples ${root}/examples/*)
file(COPY ${examples} DESTINATION ${stage}/doc/examples)
configure_file(${root}/LICENSE ${stage}/COPYING COPYONLY)

# inst/: what the user calls and reads; INDEX names the functions by category.
set(index "tvprox >> Anisotropic total-variation denoising\nDenoising modules\n")
foreach(module IN LISTS TVPROX_MODULES)
  configure_file(${root}/${TVPROX_MODULE_${module}_HELP} ${stage}/inst/ COPYONLY)
  if(NOT module MATCHES "_mex$")
    string(APPEND index " ${module}\n")
  endif()
endforeach()
set(functions "")
foreach(m IN LISTS TVPROX_MFILES)
  configure_file(${root}/${m} ${stage}/inst/ COPYONLY)
  get_filename_component(base ${m} NAME_WE)
  if(NOT base STREQUAL "Contents")
    string(APPEND functions " ${base}\n")
  endif()
endforeach()
if(functions)
  string(APPEND index "Functions\n${functions}")
endif()
file(WRITE ${stage}/INDEX "${index}")
# help tvprox: tvprox.m, Contents.m's text (helpTvprox.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/helpTvprox.cmake)
tvprox_write_help_file(${root}/Contents.m ${stage}/inst/tvprox.m)

# src/: the sources in the project's own layout (the includes name paths from
# the project folder), with every header of the folders they come from.
set(makefile "# Builds the modules of the tvprox package; pkg install runs it with
# MKOCTFILE and OCTAVE_CONFIG set. Written by make dist from sources.txt and
# numeric-flags.txt.
MKOCTFILE ?= mkoctfile
OCTAVE_CONFIG ?= octave-config
# The flags of numeric-flags.txt: no fused multiply-adds, no reassociation,
# so that results equal those of every other build bit for bit. mkoctfile
# takes CXXFLAGS in place of its own optimisation flags.
TVPROX_CXXFLAGS := -std=c++17 ${TVPROX_NUMERIC_FLAGS_TEXT}
# pkg installs ../inst/<host type>-<API version> as the package's folder for
# compiled files. Octave reads a MEX file's help from the .m file beside it,
# so each module's help file moves there from ../inst, next to the module.
ARCH_DIR := ../inst/$(shell $(OCTAVE_CONFIG) -p CANONICAL_HOST_TYPE)-$(shell $(OCTAVE_CONFIG) -p API_VERSION)
")
# The same build, for a machine without make (which comes with neither octave
# nor liboctave-dev): pkg install runs src/configure before it looks for
# src/Makefile, so configure builds the modules itself there and sets the
# Makefile aside.
set(configure "#!/bin/sh
# pkg install runs this script, then make when this folder holds a Makefile.
# Where make is missing (it comes with neither octave nor liboctave-dev),
# this script builds the modules with the Makefile's commands and sets the
# Makefile aside, so that pkg goes on without make. Written by make dist from
# sources.txt and numeric-flags.txt.
command -v make >/dev/null 2>&1 && exit 0
set -e
MKOCTFILE=\${MKOCTFILE:-mkoctfile}
OCTAVE_CONFIG=\${OCTAVE_CONFIG:-octave-config}
CXXFLAGS='-std=c++17 ${TVPROX_NUMERIC_FLAGS_TEXT}'
export CXXFLAGS
# eval: pkg escapes the spaces in the paths of its tools for a shell.
config() { eval \"\$OCTAVE_CONFIG -p \$1\"; }
ARCH_DIR=../inst/\$(config CANONICAL_HOST_TYPE)-\$(config API_VERSION)
mkdir -p \"\$ARCH_DIR\"
")
set(targets "")
set(rules "")
set(folders "")
foreach(module IN LISTS TVPROX_MODULES)
  set(sources ${TVPROX_MODULE_${module}_SOURCES})
  foreach(s IN LISTS sources)
    get_filename_component(folder ${s} DIRECTORY)
    list(APPEND folders ${folder})
    configure_file(${root}/${s} ${stage}/src/${s} COPYONLY)
  endforeach()
  set(openmp "")
  if(TVPROX_MODULE_${module}_OPENMP)
    set(openmp " -fopenmp")
  endif()
  list(JOIN sources " " sourceText)
  string(APPEND targets " $(ARCH_DIR)/${module}.mex $(ARCH_DIR)/${module}.m")
  # Each module in one mkoctfile call; mkoctfile keeps its objects apart, so
  # the modules build side by side under make --jobs.
  string(APPEND rules "
${module}_SOURCES := ${sourceText}
$(ARCH_DIR)/${module}.mex: $(${module}_SOURCES)
\t@mkdir -p $(ARCH_DIR)
\tCXXFLAGS='$(TVPROX_CXXFLAGS)' $(MKOCTFILE) --mex${openmp} -I. -o $@ $(${module}_SOURCES)
")
  # eval: pkg escapes spaces in the path of mkoctfile for a shell.
  string(APPEND configure "eval \"\$MKOCTFILE --mex${openmp} -I. -o '\$ARCH_DIR/${module}.mex' ${sourceText}\"
mv ../inst/${module}.m \"\$ARCH_DIR/${module}.m\"
")
endforeach()
list(REMOVE_DUPLICATES folders)
foreach(folder IN LISTS folders)
  file(GLOB headers RELATIVE ${root} ${root}/${folder}/*.h)
  foreach(h IN LISTS headers)
    configure_file(${root}/${h} ${stage}/src/${h} COPYONLY)
  endforeach()
endforeach()
string(APPEND makefile "
all:${targets}
${rules}
$(ARCH_DIR)/%.m:
\t@mkdir -p $(ARCH_DIR)
\tmv ../inst/$*.m $@

clean:
\trm -f $(ARCH_DIR)/*.mex

.PHONY: all clean
")
file(WRITE ${stage}/src/Makefile "${makefile}")
string(APPEND configure "mv Makefile Makefile.unused
")
file(WRITE ${stage}/src/configure "${configure}")
file(CHMOD ${stage}/src/configure PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
     GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

execute_process(COMMAND ${CMAKE_COMMAND} -E tar czf ${tarball} ${name}
  WORKING_DIRECTORY ${distDir} RESULT_VARIABLE tarStatus)
if(NOT tarStatus EQUAL 0)
  message(FATAL_ERROR "could not write ${tarball}")
endif()
file(REMOVE_RECURSE ${stage})
message(STATUS "Octave package: ${tarball}")
