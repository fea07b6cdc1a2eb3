# The GCC runtime of a mingw-w64 build ships beside the binaries as DLLs.
# Shared libgcc and libstdc++ give every module (runtime DLL, plug-in DLL,
# programs) one unwinder and one C++ runtime, so exceptions thrown in one
# module are caught in another; static copies per module do not do that
# reliably with the i686 DWARF-2 unwinder.
set(VORN_MINGW_RUNTIME_DLLS libstdc++-6.dll libgcc_s_dw2-1.dll libwinpthread-1.dll)
add_link_options(-shared-libgcc)

foreach(dll ${VORN_MINGW_RUNTIME_DLLS})
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE dll_path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${dll_path}" OR NOT EXISTS "${dll_path}")
    # libwinpthread lives with the target's libraries, not with GCC's.
    find_file(dll_path_found ${dll} PATHS ${CMAKE_FIND_ROOT_PATH}
              PATH_SUFFIXES lib bin NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH NO_CACHE)
    set(dll_path "${dll_path_found}")
  endif()
  if(NOT EXISTS "${dll_path}")
    message(FATAL_ERROR "mingw-w64 runtime ${dll} not found")
  endif()
  file(COPY ${dll_path} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
endforeach()
