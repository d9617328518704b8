# cpack -G DEB: one Debian package with the plug-in and msgsieve-host, laid
# out under /usr as GNUInstallDirs places them.
set(CPACK_PACKAGE_NAME msgsieve)
set(CPACK_PACKAGE_VENDOR "msgsieve")
set(CPACK_PACKAGE_CONTACT "msgsieve maintainers <msgsieve@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "msgsieve.so, loaded by the chat server, and msgsieve-host, which runs it on a scripted session or a capture.")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
if(MSGSIEVE_32BIT)
  # Built with -m32 on an x86_64 machine, dpkg-shlibdeps would name the
  # multilib (lib32*) packages; an i386 machine needs its own ones.
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 5)")
endif()
include(CPack)
