# Readers of the project's plain-text lists, shared by CMakeLists.txt and the
# package script (cmake/dist.cmake): VERSION, numeric-flags.txt and
# sources.txt. Each reader fails the configuration or the script with a
# message naming the file when the file is malformed.

# tvprox_read_version(<root>): TVPROX_VERSION, the one line of <root>/VERSION.
function(tvprox_read_version root)
  file(STRINGS "${root}/VERSION" version LIMIT_COUNT 1)
  string(STRIP "${version}" version)
  if(NOT version MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
    message(FATAL_ERROR "VERSION must hold one version number such as 1.0.0, not \"${version}\"")
  endif()
  # MATLAB's ver reads the version from the second line of Contents.m.
  file(STRINGS "${root}/Contents.m" contents LIMIT_COUNT 2)
  list(GET contents -1 second)
  if(NOT second STREQUAL "% Version ${version}")
    message(FATAL_ERROR "Contents.m line 2 must read \"% Version ${version}\" (from VERSION), "
                        "not \"${second}\"")
  endif()
  set(TVPROX_VERSION "${version}" PARENT_SCOPE)
endfunction()

# The flags that let the compiler reorder, fuse or approximate floating-point
# operations: any of them changes results in the last bits. The same list is
# refused by build_modules.m and setup.py (the test build_lists holds them
# to it).
set(TVPROX_REFUSED_FLAGS -ffast-math -Ofast -fassociative-math -funsafe-math-optimizations
    -freciprocal-math -ffp-contract=fast -ffp-contract=on)

# tvprox_read_flags(<root>): TVPROX_NUMERIC_FLAGS_TEXT (one line) and
# TVPROX_NUMERIC_FLAGS (a list) from <root>/numeric-flags.txt: text after #
# is a comment, every other word is a flag and begins with "-". The results
# must be reproducible to the bit, so -ffp-contract=off must be there and the
# flags of TVPROX_REFUSED_FLAGS are refused outright, in this file and in the
# flags given to CMake (CMAKE_CXX_FLAGS, which CXXFLAGS of the environment
# sets on the first configuration, and those of the build type).
function(tvprox_read_flags root)
  file(READ "${root}/numeric-flags.txt" text)
  string(REGEX REPLACE "#[^\n]*" "" text "${text}")
  string(REGEX REPLACE "[ \t\r\n]+" " " text "${text}")
  string(STRIP "${text}" text)
  separate_arguments(flags UNIX_COMMAND "${text}")
  foreach(f IN LISTS flags)
    if(NOT f MATCHES "^-")
      message(FATAL_ERROR "numeric-flags.txt: \"${f}\" is not a flag (flags begin with -)")
    endif()
  endforeach()
  if(NOT "-ffp-contract=off" IN_LIST flags)
    message(FATAL_ERROR "numeric-flags.txt must contain -ffp-contract=off")
  endif()
  separate_arguments(inherited UNIX_COMMAND "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${CMAKE_BUILD_TYPE}}")
  foreach(f IN LISTS flags inherited)
    if(f IN_LIST TVPROX_REFUSED_FLAGS)
      message(FATAL_ERROR "refusing a flag that reassociates floating point: ${f}")
    endif()
  endforeach()
  set(TVPROX_NUMERIC_FLAGS_TEXT "${text}" PARENT_SCOPE)
  set(TVPROX_NUMERIC_FLAGS "${flags}" PARENT_SCOPE)
endfunction()

# tvprox_read_sources(<root>): reads <root>/sources.txt (its header explains
# the format) and sets, with paths relative to <root>:
#   TVPROX_LIBRARIES                   the host-free libraries, in file order
#   TVPROX_LIBRARY_<lib>_FILES         a library's own source files
#   TVPROX_LIBRARY_<lib>_LINKS         the libraries it names among its parts
#   TVPROX_LIBRARY_<lib>_OPENMP        TRUE when it (or a library it names) uses OpenMP
#   TVPROX_MODULES                     the modules, in file order
#   TVPROX_MODULE_<m>_SOURCES          every source file the module compiles
#   TVPROX_MODULE_<m>_GATEWAY_SOURCES  those that come from no library
#   TVPROX_MODULE_<m>_LIBRARIES        the libraries it names among its parts
#   TVPROX_MODULE_<m>_OPENMP           TRUE when it is built with OpenMP
#   TVPROX_MODULE_<m>_HELP             its help file, <m>.m beside its gateway
#   TVPROX_MFILES                      the other files installed beside the modules
#   TVPROX_EXTENSIONS                  the Python extensions (setup.py builds them)
#   TVPROX_EXTENSION_<e>_SOURCES       every source file an extension compiles
#   TVPROX_EXTENSION_<e>_OPENMP        TRUE when it is built with OpenMP
# The rule is the one in the header of sources.txt; build_modules.m and
# setup.py read the file by the same rule (the test build_lists feeds all
# three the same malformed lines).
function(tvprox_read_sources root)
  set(listFile "${root}/sources.txt")
  file(STRINGS "${listFile}" lines)
  set(defined "")
  set(libraries "")
  set(modules "")
  set(extensions "")
  set(mfiles "")
  set(lineNo 0)
  foreach(line IN LISTS lines)
    math(EXPR lineNo "${lineNo} + 1")
    string(REGEX REPLACE "#.*" "" line "${line}")
    string(STRIP "${line}" line)
    if(line STREQUAL "")
      continue()
    endif()
    if(NOT line MATCHES "^([^:]*):(.*)$")
      message(FATAL_ERROR "sources.txt:${lineNo}: expected \"<kind> <name>: <part> ...\"")
    endif()
    separate_arguments(head UNIX_COMMAND "${CMAKE_MATCH_1}")
    separate_arguments(parts UNIX_COMMAND "${CMAKE_MATCH_2}")
    list(POP_FRONT head kind)
    if(kind STREQUAL "mfiles")
      if(head)
        message(FATAL_ERROR "sources.txt:${lineNo}: mfiles takes no name")
      endif()
      if(NOT parts)
        message(FATAL_ERROR "sources.txt:${lineNo}: mfiles lists no file")
      endif()
      foreach(p IN LISTS parts)
        if(NOT p MATCHES "\\.m$")
          message(FATAL_ERROR "sources.txt:${lineNo}: ${p} is not a .m file")
        endif()
        if(NOT EXISTS "${root}/${p}")
          message(FATAL_ERROR "sources.txt:${lineNo}: no file ${p}")
        endif()
      endforeach()
      list(APPEND mfiles ${parts})
      continue()
    endif()
    if(NOT kind MATCHES "^(library|group|module|extension)$")
      message(FATAL_ERROR "sources.txt:${lineNo}: unknown kind \"${kind}\" (library, group, module, extension or mfiles)")
    endif()
    set(name "")
    list(POP_FRONT head name)
    if(NOT "${name}" MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
      message(FATAL_ERROR "sources.txt:${lineNo}: ${kind} needs a name of letters, digits and _")
    endif()
    if(name IN_LIST defined OR name IN_LIST modules OR name IN_LIST extensions)
      message(FATAL_ERROR "sources.txt:${lineNo}: ${name} is defined twice")
    endif()
    set(openmp FALSE)
    foreach(option IN LISTS head)
      if(option STREQUAL "openmp")
        set(openmp TRUE)
      else()
        message(FATAL_ERROR "sources.txt:${lineNo}: unknown option \"${option}\" (openmp)")
      endif()
    endforeach()
    if(NOT parts)
      message(FATAL_ERROR "sources.txt:${lineNo}: ${kind} ${name} lists no part")
    endif()
    # Flatten: a named part stands for every file it holds, first occurrence kept.
    set(all "")
    set(own "")
    set(links "")
    foreach(p IN LISTS parts)
      if(p IN_LIST defined)
        list(APPEND all ${_tvprox_${p}_all})
        if(_tvprox_${p}_openmp)
          set(openmp TRUE)
        endif()
        if(_tvprox_${p}_kind STREQUAL "library")
          list(APPEND links ${p})
        else()
          list(APPEND own ${_tvprox_${p}_all})
        endif()
      elseif(p MATCHES "\\.(cpp|cc|c)$")
        if(NOT EXISTS "${root}/${p}")
          message(FATAL_ERROR "sources.txt:${lineNo}: no file ${p}")
        endif()
        list(APPEND all ${p})
        list(APPEND own ${p})
      else()
        message(FATAL_ERROR "sources.txt:${lineNo}: ${p} is neither a source file nor a name defined above")
      endif()
    endforeach()
    list(REMOVE_DUPLICATES all)
    list(REMOVE_DUPLICATES own)
    if(kind STREQUAL "module")
      # The help file is <name>.m beside the module's own last source, its
      # gateway (planarprox/planarprox.m beside planarprox/planarprox_mex.cpp).
      if(NOT own)
        message(FATAL_ERROR "sources.txt:${lineNo}: module ${name} has no source file of its own (its gateway)")
      endif()
      list(GET own -1 gatewaySource)
      get_filename_component(gatewayDir ${gatewaySource} DIRECTORY)
      set(help "${gatewayDir}/${name}.m")
      if(NOT EXISTS "${root}/${help}")
        message(FATAL_ERROR "sources.txt:${lineNo}: module ${name} has no help file ${help}")
      endif()
      list(APPEND modules ${name})
      set(TVPROX_MODULE_${name}_SOURCES "${all}" PARENT_SCOPE)
      set(TVPROX_MODULE_${name}_GATEWAY_SOURCES "${own}" PARENT_SCOPE)
      set(TVPROX_MODULE_${name}_LIBRARIES "${links}" PARENT_SCOPE)
      set(TVPROX_MODULE_${name}_OPENMP ${openmp} PARENT_SCOPE)
      set(TVPROX_MODULE_${name}_HELP "${help}" PARENT_SCOPE)
    elseif(kind STREQUAL "extension")
      list(APPEND extensions ${name})
      set(TVPROX_EXTENSION_${name}_SOURCES "${all}" PARENT_SCOPE)
      set(TVPROX_EXTENSION_${name}_OPENMP ${openmp} PARENT_SCOPE)
    else()
      list(APPEND defined ${name})
      set(_tvprox_${name}_all "${all}")
      set(_tvprox_${name}_kind ${kind})
      set(_tvprox_${name}_openmp ${openmp})
      if(kind STREQUAL "library")
        list(APPEND libraries ${name})
        set(TVPROX_LIBRARY_${name}_FILES "${own}" PARENT_SCOPE)
        set(TVPROX_LIBRARY_${name}_LINKS "${links}" PARENT_SCOPE)
        set(TVPROX_LIBRARY_${name}_OPENMP ${openmp} PARENT_SCOPE)
      endif()
    endif()
  endforeach()
  if(NOT modules)
    message(FATAL_ERROR "sources.txt lists no module")
  endif()
  set(TVPROX_LIBRARIES "${libraries}" PARENT_SCOPE)
  set(TVPROX_MODULES "${modules}" PARENT_SCOPE)
  set(TVPROX_MFILES "${mfiles}" PARENT_SCOPE)
  set(TVPROX_EXTENSIONS "${extensions}" PARENT_SCOPE)
endfunction()
