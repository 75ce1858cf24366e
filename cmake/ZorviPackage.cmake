# The Debian package zorvi-twain (CPack DEB), made from the "package" preset
# (prefix /usr, ZORVI_PACKAGE on): scripts/package builds it, scripts/package-test
# installs it with dpkg, scans through it and removes it again.
#
# It holds the data source where the TWAIN source manager looks
# (/usr/lib/twain/zorvi), the image server and its language bundle
# (/usr/libexec/zorvi), the tools (/usr/bin), the SANE backend
# (/usr/lib/<multiarch>/sane) with /etc/sane.d/zorvi.conf and its dll.d entry,
# and the machine registry value "LoadPath" (the install step writes its file
# below DESTDIR into /etc/zorvi/registry).
if(NOT ZORVI_PACKAGE)
  return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zorvi-twain)
set(CPACK_PACKAGE_VENDOR Kelvaro)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Kelvaro <support@kelvaro.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Acquire still images from a video camera (TWAIN and SANE)")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Acquire still images from a video camera in TWAIN and SANE applications.\n\
The image server Zorvi TWAIN shows the live picture of the camera; the TWAIN\n\
data source Zorvi Twain2 and the SANE backend zorvi (device zorvi:server)\n\
start it and take the image the user acquires there.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The shared libraries' packages, plus `file`, which the TWAIN source manager
# runs to accept a source.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "file")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libsane1")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "sane-utils, simple-scan | xsane")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(_zorvi_conffiles "${PROJECT_BINARY_DIR}/package/conffiles")
file(WRITE "${_zorvi_conffiles}"
     "${CMAKE_INSTALL_FULL_SYSCONFDIR}/sane.d/zorvi.conf\n"
     "${CMAKE_INSTALL_FULL_SYSCONFDIR}/sane.d/dll.d/zorvi\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${_zorvi_conffiles}")
# Built like the default preset (-O2; GCC 12 warns falsely inside libstdc++ at
# -O3), stripped in the package.
set(CPACK_STRIP_FILES ON)
set(CPACK_SET_DESTDIR ON)  # the /etc files have absolute destinations; LoadPath follows DESTDIR
include(CPack)
