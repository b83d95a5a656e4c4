# The host's header-only libraries for a cross build: the build machine's copies of CLI11,
# nlohmann-json and fmt (fmt in its header-only mode). Only their own directories are put on the
# include path, never the build machine's /usr/include as a whole.
set(QUILLON_BORROWED_HEADERS ${CMAKE_BINARY_DIR}/borrowed-headers)
foreach(entry "CLI/CLI.hpp" "nlohmann/json.hpp" "fmt/format.h")
  get_filename_component(directory ${entry} DIRECTORY)
  find_path(QUILLON_${directory}_INCLUDE ${entry} PATHS /usr/include /usr/local/include NO_CMAKE_FIND_ROOT_PATH
            NO_DEFAULT_PATH)
  if(NOT QUILLON_${directory}_INCLUDE)
    message(FATAL_ERROR "${entry} not found on the build machine (packages libcli11-dev, nlohmann-json3-dev, libfmt-dev)")
  endif()
  file(MAKE_DIRECTORY ${QUILLON_BORROWED_HEADERS})
  file(CREATE_LINK ${QUILLON_${directory}_INCLUDE}/${directory} ${QUILLON_BORROWED_HEADERS}/${directory} SYMBOLIC)
endforeach()

add_library(CLI11::CLI11 INTERFACE IMPORTED)
set_target_properties(CLI11::CLI11 PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${QUILLON_BORROWED_HEADERS})
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES
                                                              ${QUILLON_BORROWED_HEADERS})
add_library(fmt::fmt INTERFACE IMPORTED)
set_target_properties(fmt::fmt PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${QUILLON_BORROWED_HEADERS}
                                          INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY=1)
