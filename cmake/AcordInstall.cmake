# The installed layout, relative to the prefix:
#   bin/                              acordhost korvath talmek nubrel
#   lib/acord/                        Veskor.lil and libacord_support.so (the host's support
#                                     library, which acordhost and every plug-in link against)
#   include/acord/plugin_api.h        the one header a plug-in includes
#   lib/pkgconfig/acord-plugin.pc     and lib/cmake/AcordPlugin/ (find_package(AcordPlugin))
#   share/man/man1/                   one page per program
#   share/bash-completion/completions one script per program
#   share/doc/acord/                  README.md, docs/, LICENSE and copyright (the licence
#                                     in Debian's machine-readable form)
# Every run path is relative to the binary ($ORIGIN), so the prefix can be moved as a whole.
# Test, benchmark and fuzz programs have no install rules: they are never installed.
set(ACORD_INSTALL_BINDIR bin)
set(ACORD_INSTALL_LIBDIR lib/acord)
set(ACORD_INSTALL_INCLUDEDIR include/acord)
set(ACORD_INSTALL_PKGCONFIGDIR lib/pkgconfig)
set(ACORD_INSTALL_CMAKEDIR lib/cmake/AcordPlugin)
set(ACORD_INSTALL_MANDIR share/man/man1)
set(ACORD_INSTALL_COMPLETIONDIR share/bash-completion/completions)
set(ACORD_INSTALL_DOCDIR share/doc/acord)

# From bin/ to lib/acord/: acordhost finds the support library there once installed.
file(RELATIVE_PATH _acord_bin_to_lib /${ACORD_INSTALL_BINDIR} /${ACORD_INSTALL_LIBDIR})

# Installs a binary that needs the support library, with the run path RUNPATH ($ORIGIN-based).
# In the build tree the binary runs with "$ORIGIN:<build bin dir>" (BUILD_RPATH); it is copied
# as it is and its run path then rewritten in place. This, rather than CMake's own run path
# change, keeps the build tree's run path free of the empty trailing entry CMake pads it with
# (an empty entry is the current directory, searched before the system's libraries).
function(acord_install_with_runpath target destination runpath)
  set_target_properties(${target} PROPERTIES BUILD_RPATH "\$ORIGIN")
  install(PROGRAMS $<TARGET_FILE:${target}> DESTINATION ${destination})
  install(CODE "
    set(_file \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/$<TARGET_FILE_NAME:${target}>\")
    file(RPATH_SET FILE \"\${_file}\" NEW_RPATH \"${runpath}\")
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded \"\${_file}\")
    endif()")
endfunction()

if(TARGET acordhost)
  acord_install_with_runpath(acordhost ${ACORD_INSTALL_BINDIR} "\\\$ORIGIN/${_acord_bin_to_lib}")
endif()
foreach(program korvath talmek nubrel)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${ACORD_INSTALL_BINDIR})
  endif()
endforeach()

if(TARGET acord_support)
  install(TARGETS acord_support LIBRARY DESTINATION ${ACORD_INSTALL_LIBDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/host/include/plugin_api.h
          DESTINATION ${ACORD_INSTALL_INCLUDEDIR})

  # Both files find the prefix from where they lie, so they keep working after a move.
  file(RELATIVE_PATH ACORD_PC_TO_PREFIX /${ACORD_INSTALL_PKGCONFIGDIR} /)
  file(RELATIVE_PATH ACORD_CMAKE_TO_PREFIX /${ACORD_INSTALL_CMAKEDIR} /)
  string(REGEX REPLACE "/$" "" ACORD_PC_TO_PREFIX "${ACORD_PC_TO_PREFIX}")
  string(REGEX REPLACE "/$" "" ACORD_CMAKE_TO_PREFIX "${ACORD_CMAKE_TO_PREFIX}")
  set(ACORD_SUPPORT_FILE ${CMAKE_SHARED_LIBRARY_PREFIX}acord_support${CMAKE_SHARED_LIBRARY_SUFFIX})
  configure_file(${CMAKE_CURRENT_LIST_DIR}/acord-plugin.pc.in
                 ${PROJECT_BINARY_DIR}/install/acord-plugin.pc @ONLY)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/AcordPluginConfig.cmake.in
                 ${PROJECT_BINARY_DIR}/install/AcordPluginConfig.cmake @ONLY)
  include(CMakePackageConfigHelpers)
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/install/AcordPluginConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/install/acord-plugin.pc
          DESTINATION ${ACORD_INSTALL_PKGCONFIGDIR})
  install(FILES ${PROJECT_BINARY_DIR}/install/AcordPluginConfig.cmake
                ${PROJECT_BINARY_DIR}/install/AcordPluginConfigVersion.cmake
          DESTINATION ${ACORD_INSTALL_CMAKEDIR})
endif()

if(TARGET Veskor)
  # Beside the support library, in the build tree and installed.
  acord_install_with_runpath(Veskor ${ACORD_INSTALL_LIBDIR} "\\\$ORIGIN")
endif()

foreach(program acordhost korvath talmek nubrel)
  if(TARGET ${program})
    install(FILES ${PROJECT_SOURCE_DIR}/docs/man/${program}.1 DESTINATION ${ACORD_INSTALL_MANDIR})
  endif()
endforeach()
if(TARGET acordhost)
  install(FILES ${PROJECT_SOURCE_DIR}/completion/acordhost
          DESTINATION ${ACORD_INSTALL_COMPLETIONDIR})
endif()
# The three tools share one script; bash-completion loads a script by the command's name.
foreach(program korvath talmek nubrel)
  if(TARGET ${program})
    install(FILES ${PROJECT_SOURCE_DIR}/completion/acord-tools
            DESTINATION ${ACORD_INSTALL_COMPLETIONDIR} RENAME ${program})
  endif()
endforeach()

file(GLOB _acord_docs ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${_acord_docs} DESTINATION ${ACORD_INSTALL_DOCDIR})
# The licence, whole and as share/doc/acord/copyright, where Debian keeps a package's licence.
configure_file(${CMAKE_CURRENT_LIST_DIR}/copyright.in ${PROJECT_BINARY_DIR}/install/copyright @ONLY)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_BINARY_DIR}/install/copyright
        DESTINATION ${ACORD_INSTALL_DOCDIR})
