# help tvprox: Octave shows a folder's Contents.m only under the folder's own
# name (tvprox-<version> once the package is installed, build/octave in a
# build), so tvprox.m carries Contents.m's text as the help of a script that
# prints it. Used by dist.cmake (the package) and CMakeLists.txt (the build):
#   include(helpTvprox.cmake); tvprox_write_help_file(<Contents.m> <tvprox.m>)
# or as a script:
#   cmake -DCONTENTS=<Contents.m> -DOUT=<tvprox.m> -P cmake/helpTvprox.cmake
function(tvprox_write_help_file contents out)
  file(READ ${contents} text)
  file(WRITE ${out} "${text}\nhelp tvprox\n")
endfunction()
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE AND DEFINED CONTENTS AND DEFINED OUT)
  tvprox_write_help_file(${CONTENTS} ${OUT})
endif()
