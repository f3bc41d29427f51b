# `make package`: one Debian package of everything `cmake --install` puts in place, under
# /usr. Its dependencies are read from the shared libraries the binaries need.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME acord)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "ACORD message system")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "ACORD insurance messages: parser plug-in, stand-in broker host and metadata tools")
set(CPACK_PACKAGE_DESCRIPTION
    "Veskor.lil parses fixed-column ACORD segment bitstreams into message trees and writes\n\
trees back byte for byte. acordhost loads it and parses, writes, round-trips and manages\n\
messages from the command line (XML, JSON and CSV). korvath compiles COBOL copybooks,\n\
talmek converts the ACORD standard's ASC file and nubrel prints the resulting .mtd\n\
metadata. Includes plugin_api.h, a pkg-config file and a CMake package for plug-in authors.")
set(ACORD_PACKAGE_CONTACT "ACORD message system maintainers <maintainers@acord.invalid>"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT "${ACORD_PACKAGE_CONTACT}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# libacord_support.so is the package's own, private library: dpkg-shlibdeps looks for it here
# rather than in another package.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${ACORD_PROGRAM_DIR})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
# The Python package (/usr/lib/python3/dist-packages/acord) is for the interpreter it was
# built for; the programs and the plug-in run without Python, so it is recommended only, with
# pandas (acord.fields tables) and distributed (acord.dask).
if(ACORD_PYTHON_EXECUTABLE)
  execute_process(COMMAND ${ACORD_PYTHON_EXECUTABLE} -c
                          "import sys; print('%d.%d' % sys.version_info[:2]); print('%d.%d' % (sys.version_info[0], sys.version_info[1] + 1))"
                  OUTPUT_VARIABLE _acord_python_versions OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REPLACE "\n" ";" _acord_python_versions "${_acord_python_versions}")
  list(GET _acord_python_versions 0 _acord_python_this)
  list(GET _acord_python_versions 1 _acord_python_next)
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
      "python3 (>= ${_acord_python_this}~), python3 (<< ${_acord_python_next}), python3-pandas, python3-distributed")
  # Byte-compiled at installation and cleaned at removal, as Debian's Python packages are.
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/postinst
                                         ${CMAKE_CURRENT_LIST_DIR}/debian/prerm)
endif()

# `make package_source` would otherwise pack build trees and the demo's output.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build/" "/demo-out/" "/__pycache__/")

include(CPack)
