# CLI11 for the cross build: header-only, taken from the build machine through
# a folder that holds only its own headers (see cross/nlohmann_json).
set(_vorn_cli11_headers /usr/include/CLI)
if(NOT EXISTS ${_vorn_cli11_headers}/CLI.hpp)
  set(CLI11_FOUND FALSE)
  set(CLI11_NOT_FOUND_MESSAGE "${_vorn_cli11_headers}/CLI.hpp is missing (package libcli11-dev)")
  return()
endif()

set(_vorn_cli11_include ${CMAKE_BINARY_DIR}/cross-include)
file(MAKE_DIRECTORY ${_vorn_cli11_include})
if(NOT EXISTS ${_vorn_cli11_include}/CLI/CLI.hpp)
  file(CREATE_LINK ${_vorn_cli11_headers} ${_vorn_cli11_include}/CLI SYMBOLIC COPY_ON_ERROR)
endif()

if(NOT TARGET CLI11::CLI11)
  add_library(CLI11::CLI11 INTERFACE IMPORTED)
  set_target_properties(CLI11::CLI11 PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${_vorn_cli11_include})
endif()
set(CLI11_FOUND TRUE)
