# Compiler warnings for every target of the project, set for the whole tree so
# that no target can miss them.
add_compile_options(-Wall -Wextra -Wshadow -Werror)
# Targets still name this in their link lists; the warnings above cover them.
add_library(zorvi_warnings INTERFACE)

# Sanitizer builds are selected by the presets through ZORVI_SANITIZE.
set(ZORVI_SANITIZE "" CACHE STRING
    "Sanitizers: empty, address (with undefined behaviour), thread, or fuzzer (libFuzzer with address, clang)")
if(ZORVI_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(ZORVI_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(ZORVI_SANITIZE STREQUAL "fuzzer")
  # Everything is instrumented for libFuzzer; only the fuzz targets link its main.
  # Clang's own warnings are not the gate here (the GCC builds are): they stay
  # warnings.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined -Wno-error)
  add_link_options(-fsanitize=address,undefined)
elseif(NOT ZORVI_SANITIZE STREQUAL "")
  message(FATAL_ERROR "Unknown ZORVI_SANITIZE value '${ZORVI_SANITIZE}'")
endif()

# Where the installed system keeps its machine-wide registry hive.
set(ZORVI_SYSCONF_DIR "${CMAKE_INSTALL_FULL_SYSCONFDIR}/zorvi" CACHE PATH
    "Folder of the machine-wide registry hive")

# A build for the Debian package: configuration files go to the system's /etc
# (the SANE configuration in /etc/sane.d), not below the prefix.
option(ZORVI_PACKAGE "Build for the Debian package (cmake/ZorviPackage.cmake)" OFF)
