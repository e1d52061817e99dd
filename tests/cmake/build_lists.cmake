# One reading of the build lists: CMake (cmake/tvproxLists.cmake),
# build_modules.m and setup.py read sources.txt and numeric-flags.txt by one
# rule. On the project's own lists all three must print the same modules,
# sources, m-files and flags (and CMake and setup.py the same extension);
# on each malformed case of the table every reader must fail, naming the
# file (and the line) and the fault.
#   cmake -DTVPROX_SOURCE_DIR=<project> -DWORK_DIR=<scratch> [-DOCTAVE=<octave-cli>]
#         [-DPYTHON=<python3>] -P build_lists.cmake
cmake_minimum_required(VERSION 3.20)
set(readers cmake)
if(OCTAVE)
  list(APPEND readers octave)
endif()
if(PYTHON)
  list(APPEND readers python)
endif()

# Runs one reader on the lists of <root>; <env> is "NAME=value" or "".
function(run_reader reader root env status output)
  set(prefix ${CMAKE_COMMAND} -E env --unset=CXXFLAGS --unset=CFLAGS --unset=CPPFLAGS ${env})
  if(reader STREQUAL "cmake")
    set(command ${CMAKE_COMMAND} -DROOT=${root} -P ${TVPROX_SOURCE_DIR}/tests/cmake/read_lists.cmake)
  elseif(reader STREQUAL "octave")
    file(WRITE ${root}/.read_lists.m
         "try\n  build_modules('--lists');\ncatch e\n  fprintf(2, '%s: %s\\n', e.identifier, e.message);\n  exit(1);\nend\n")
    set(command ${OCTAVE} --no-gui --norc --no-history --quiet ${root}/.read_lists.m)
  else()
    set(command ${PYTHON} ${root}/setup.py --lists)
  endif()
  execute_process(COMMAND ${prefix} ${command} WORKING_DIRECTORY ${root}
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  set(${status} "${rc}" PARENT_SCOPE)
  set(${output} "${out}${err}" PARENT_SCOPE)
endfunction()

# The lines every reader prints (module, mfiles, flags), or the extensions.
function(lines_of text kinds out)
  string(REGEX MATCHALL "(^|\n)(${kinds})[^\n]*" found "${text}")
  list(TRANSFORM found STRIP)
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

set(failures 0)
macro(fail)
  message(SEND_ERROR ${ARGN})
  math(EXPR failures "${failures} + 1")
endmacro()

# 1. The project's own lists: the same reading everywhere.
file(REMOVE_RECURSE ${WORK_DIR})
set(real ${WORK_DIR}/project)
file(MAKE_DIRECTORY ${real})
# The readers look up every file they name, so the copy is the whole tree but build/.
file(GLOB top RELATIVE ${TVPROX_SOURCE_DIR} ${TVPROX_SOURCE_DIR}/*)
list(REMOVE_ITEM top build .git)
foreach(entry IN LISTS top)
  file(COPY ${TVPROX_SOURCE_DIR}/${entry} DESTINATION ${real})
endforeach()
set(first "")
foreach(reader IN LISTS readers)
  run_reader(${reader} ${real} "" rc out)
  if(NOT rc EQUAL 0)
    fail("${reader} failed on the project's lists:\n${out}")
    continue()
  endif()
  lines_of("${out}" "module|mfiles|flags" common)
  lines_of("${out}" "extension" ext)
  if(NOT common MATCHES "module ")
    fail("${reader} printed no module:\n${out}")
  endif()
  if(first STREQUAL "")
    set(first ${reader})
    set(expected "${common}")
    set(expectedExt "${ext}")
  elseif(NOT common STREQUAL expected)
    fail("${reader} reads the lists otherwise than ${first}:\n${common}\n--- against ---\n${expected}")
  endif()
  if(reader STREQUAL "python" AND NOT ext STREQUAL expectedExt)
    fail("setup.py reads the extensions otherwise than CMake:\n${ext}\n--- against ---\n${expectedExt}")
  endif()
endforeach()
if(NOT expectedExt MATCHES "extension _core")
  fail("CMake found no extension _core in sources.txt")
endif()

# 2. Malformed lists. A small tree of its own: sources a.cpp, b.cpp, the
# module m (m/m_mex.cpp, m/m.m), a header a.h and an m-file c.m.
set(tree ${WORK_DIR}/small)
set(goodSources "library core: a.cpp\nmodule m: core m/m_mex.cpp\nmfiles: c.m\n")
set(goodFlags "# comment\n-O2 -ffp-contract=off\n")
# name | file (sources or flags) | its content | what the message must say | environment
set(cases
  "no colon|sources|library core a.cpp\nmodule m: m/m_mex.cpp\n|sources.txt:1|"
  "no kind|sources|: a.cpp\nmodule m: m/m_mex.cpp\n|sources.txt:1|"
  "unknown kind|sources|libary core: a.cpp\nmodule m: m/m_mex.cpp\n|sources.txt:1|"
  "no name|sources|library: a.cpp\nmodule m: m/m_mex.cpp\n|sources.txt:1|"
  "bad name|sources|library 1core: a.cpp\nmodule m: m/m_mex.cpp\n|sources.txt:1|"
  "unknown option|sources|library core fast: a.cpp\nmodule m: core m/m_mex.cpp\n|sources.txt:1|"
  "header as a source|sources|library core: a.cpp a.h\nmodule m: core m/m_mex.cpp\n|sources.txt:1|"
  "missing file|sources|library core: a.cpp gone.cpp\nmodule m: core m/m_mex.cpp\n|sources.txt:1|"
  "name used before its line|sources|module m: core m/m_mex.cpp\nlibrary core: a.cpp\n|sources.txt:1|"
  "defined twice|sources|library core: a.cpp\nlibrary core: b.cpp\nmodule m: core m/m_mex.cpp\n|sources.txt:2|"
  "no parts|sources|library core:\nmodule m: m/m_mex.cpp\n|sources.txt:1|"
  "module without a gateway|sources|library core: a.cpp\nmodule m: core\n|sources.txt:2|"
  "module without a help file|sources|library core: a.cpp\nmodule n: core b.cpp\n|sources.txt:2|"
  "mfiles with a name|sources|module m: m/m_mex.cpp\nmfiles x: c.m\n|sources.txt:2|"
  "mfiles not an m-file|sources|module m: m/m_mex.cpp\nmfiles: a.cpp\n|sources.txt:2|"
  "missing m-file|sources|module m: m/m_mex.cpp\nmfiles: gone.m\n|sources.txt:2|"
  "no module|sources|# only a library\nlibrary core: a.cpp\n|sources.txt|"
  "no -ffp-contract=off|flags|-O3\n|-ffp-contract=off|"
  "a word that is no flag|flags|O3 -ffp-contract=off\n|O3|"
  "-ffast-math|flags|-O3 -ffp-contract=off -ffast-math\n|-ffast-math|"
  "-Ofast|flags|-Ofast -ffp-contract=off\n|-Ofast|"
  "-fassociative-math|flags|-ffp-contract=off -fassociative-math # reassociates\n|-fassociative-math|"
  "-funsafe-math-optimizations|flags|-ffp-contract=off -funsafe-math-optimizations\n|-funsafe-math-optimizations|"
  "-freciprocal-math|flags|-ffp-contract=off -freciprocal-math\n|-freciprocal-math|"
  "-ffp-contract=fast after off|flags|-ffp-contract=off -ffp-contract=fast\n|-ffp-contract=fast|"
  "-ffast-math in CXXFLAGS|flags|-O2 -ffp-contract=off\n|-ffast-math|CXXFLAGS=-O2 -ffast-math"
  "-Ofast in CXXFLAGS|flags|-O2 -ffp-contract=off\n|-Ofast|CXXFLAGS=-Ofast")

foreach(c IN LISTS cases)
  string(REPLACE "|" ";" fields "${c}")
  list(LENGTH fields n)
  list(GET fields 0 name)
  list(GET fields 1 which)
  list(GET fields 2 content)
  list(GET fields 3 says)
  set(env "")
  if(n GREATER 4)
    list(GET fields 4 env)
  endif()
  string(REPLACE "\\n" "\n" content "${content}")
  file(REMOVE_RECURSE ${tree})
  file(MAKE_DIRECTORY ${tree}/m)
  foreach(f IN ITEMS a.cpp b.cpp m/m_mex.cpp a.h)
    file(WRITE ${tree}/${f} "// ${f}\n")
  endforeach()
  file(WRITE ${tree}/m/m.m "% m\n")
  file(WRITE ${tree}/c.m "% c\n")
  file(WRITE ${tree}/VERSION "1.0.0\n")
  file(COPY ${TVPROX_SOURCE_DIR}/build_modules.m ${TVPROX_SOURCE_DIR}/setup.py DESTINATION ${tree})
  file(WRITE ${tree}/sources.txt "${goodSources}")
  file(WRITE ${tree}/numeric-flags.txt "${goodFlags}")
  if(which STREQUAL "sources")
    file(WRITE ${tree}/sources.txt "${content}")
    set(id build_modules:sources)
  else()
    file(WRITE ${tree}/numeric-flags.txt "${content}")
    set(id build_modules:flags)
  endif()
  foreach(reader IN LISTS readers)
    run_reader(${reader} ${tree} "${env}" rc out)
    string(FIND "${out}" "${says}" at)
    if(rc EQUAL 0)
      fail("${name}: ${reader} accepted it:\n${out}")
    elseif(at EQUAL -1)
      fail("${name}: ${reader} failed without saying \"${says}\":\n${out}")
    elseif(reader STREQUAL "octave" AND NOT out MATCHES "${id}")
      fail("${name}: build_modules raised no ${id}:\n${out}")
    else()
      message(STATUS "${name}: ${reader} refused it")
    endif()
  endforeach()
endforeach()

# The small tree's good lists pass everywhere (the cases fail for their fault alone).
foreach(reader IN LISTS readers)
  file(WRITE ${tree}/sources.txt "${goodSources}")
  file(WRITE ${tree}/numeric-flags.txt "${goodFlags}")
  run_reader(${reader} ${tree} "" rc out)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "module m: a.cpp m/m_mex.cpp")
    fail("${reader} refused the small tree's good lists:\n${out}")
  endif()
endforeach()

if(failures EQUAL 0)
  file(REMOVE_RECURSE ${WORK_DIR})
else()
  message(FATAL_ERROR "${failures} failures")
endif()
