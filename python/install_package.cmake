# Run by `cmake --install` (and so by CPack): installs the acord package where the build's
# interpreter searches for the prefix being installed to, which is known only now
# (`--prefix`, CPack's /usr). Set by the install code of python/CMakeLists.txt:
#   ACORD_PY_EXECUTABLE   the interpreter the module is built for
#   ACORD_PY_INSTALL_DIR  the package's parent relative to the prefix; empty: ask the interpreter
#   ACORD_PY_PLUGIN_DIR   the installed Veskor.lil's directory relative to the prefix
#   ACORD_PY_MODULE       the built extension module
#   ACORD_PY_SOURCES      the package's Python files
#   ACORD_PY_PATHS_IN     the template of _paths.py
#   ACORD_PY_STAGING      a build directory for the installed _paths.py
#   ACORD_PY_STRIP        the strip program
set(_site "${ACORD_PY_INSTALL_DIR}")
if(_site STREQUAL "")
  execute_process(COMMAND "${ACORD_PY_EXECUTABLE}" "${CMAKE_CURRENT_LIST_DIR}/install_dir.py"
                          "${CMAKE_INSTALL_PREFIX}"
                  OUTPUT_VARIABLE _site RESULT_VARIABLE _rc OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT _rc EQUAL 0 OR _site STREQUAL "")
    message(FATAL_ERROR "${ACORD_PY_EXECUTABLE} does not say where packages go under "
                        "${CMAKE_INSTALL_PREFIX}; set ACORD_PYTHON_SITE_DIR")
  endif()
endif()
set(_package "${CMAKE_INSTALL_PREFIX}/${_site}/acord")
file(RELATIVE_PATH ACORD_PYTHON_PLUGIN_RELATIVE "${_package}"
     "${CMAKE_INSTALL_PREFIX}/${ACORD_PY_PLUGIN_DIR}/Veskor.lil")
file(RELATIVE_PATH _to_plugin_dir "${_package}" "${CMAKE_INSTALL_PREFIX}/${ACORD_PY_PLUGIN_DIR}")
configure_file("${ACORD_PY_PATHS_IN}" "${ACORD_PY_STAGING}/_paths.py" @ONLY)

file(INSTALL DESTINATION "${_package}" TYPE FILE FILES ${ACORD_PY_SOURCES} "${ACORD_PY_STAGING}/_paths.py")
file(INSTALL DESTINATION "${_package}" TYPE MODULE FILES "${ACORD_PY_MODULE}")
# The module finds libacord_support beside the plug-in.
get_filename_component(_module_name "${ACORD_PY_MODULE}" NAME)
set(_module "$ENV{DESTDIR}${_package}/${_module_name}")
file(RPATH_SET FILE "${_module}" NEW_RPATH "\$ORIGIN/${_to_plugin_dir}")
if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND "${ACORD_PY_STRIP}" --strip-unneeded "${_module}")
endif()
