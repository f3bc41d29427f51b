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

# `make package_source` would otherwise pack build trees and the demo's output.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build/" "/demo-out/" "/__pycache__/")

include(CPack)
