# What each profile of scripts/install-deps.sh asks for: the demo only what
# building the Octave modules and the Python package and drawing the
# pictures needs, the tests everything the demo and the checks need, the
# benchmarks their libraries and what timing Python against the Octave
# modules needs; an unknown profile is refused.
#   cmake -DTVPROX_SOURCE_DIR=<project> -P install_profiles.cmake
cmake_minimum_required(VERSION 3.20)
function(profile name out)
  execute_process(COMMAND bash ${TVPROX_SOURCE_DIR}/scripts/install-deps.sh --list ${name}
    OUTPUT_VARIABLE text ERROR_VARIABLE err RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "install-deps.sh --list ${name} failed: ${err}")
  endif()
  separate_arguments(list UNIX_COMMAND "${text}")
  set(${out} "${list}" PARENT_SCOPE)
endfunction()
profile(demo demo)
profile(docs docs)
profile(test test)
profile(bench bench)
set(failures 0)
string(REPLACE ";" " " demoText "${demo}")
# profile | packages it must hold | packages it must not hold
set(cases
  "demo|make cmake g++ octave liboctave-dev python3-dev python3-venv python3-setuptools python3-pybind11 python3-numpy python3-matplotlib|libgtest-dev libbenchmark-dev valgrind clang-14 libclang-rt-14-dev llvm-14 python3-pytest python3-dask python3-sphinx"
  "docs|python3-sphinx python3-numpydoc python3-sphinx-gallery python3-pydata-sphinx-theme python3-myst-parser python3-tqdm ${demoText}|libgtest-dev valgrind clang-14 python3-pytest"
  "test|libgtest-dev libbenchmark-dev valgrind clang-14 libclang-rt-14-dev libomp-14-dev llvm-14 python3-pytest python3-dask python3-distributed python3-sphinx python3-numpydoc python3-sphinx-gallery python3-pydata-sphinx-theme python3-myst-parser python3-tqdm ${demoText}|"
  "bench|cmake g++ libgtest-dev libbenchmark-dev octave liboctave-dev python3-dev python3-numpy python3-skimage|valgrind clang-14 python3-dask python3-matplotlib")
foreach(c IN LISTS cases)
  string(REPLACE "|" ";" fields "${c}")
  list(GET fields 0 name)
  list(GET fields 1 must)
  set(mustNot "")
  list(LENGTH fields n)
  if(n GREATER 2)
    list(GET fields 2 mustNot)
  endif()
  separate_arguments(must UNIX_COMMAND "${must}")
  separate_arguments(mustNot UNIX_COMMAND "${mustNot}")
  foreach(p IN LISTS must)
    if(NOT p IN_LIST ${name})
      message(SEND_ERROR "profile ${name} lacks ${p}")
      math(EXPR failures "${failures} + 1")
    endif()
  endforeach()
  foreach(p IN LISTS mustNot)
    if(p IN_LIST ${name})
      message(SEND_ERROR "profile ${name} asks for ${p}, which it does not use")
      math(EXPR failures "${failures} + 1")
    endif()
  endforeach()
endforeach()
execute_process(COMMAND bash ${TVPROX_SOURCE_DIR}/scripts/install-deps.sh --list nonsense
  OUTPUT_QUIET ERROR_VARIABLE err RESULT_VARIABLE rc)
if(rc EQUAL 0 OR NOT err MATCHES "unknown profile")
  message(SEND_ERROR "an unknown profile was not refused (exit ${rc}: ${err})")
  math(EXPR failures "${failures} + 1")
endif()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} failures")
endif()
message(STATUS "demo: ${demoText}")
