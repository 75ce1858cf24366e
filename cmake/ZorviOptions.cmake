# Compiler warnings for every target of the project, set for the whole tree so
# that no target can miss them.
add_compile_options(-Wall -Wextra -Wshadow -Werror)
# Targets still name this in their link lists; the warnings above cover them.
add_library(zorvi_warnings INTERFACE)

# Sanitizer builds are selected by the presets through ZORVI_SANITIZE.
set(ZORVI_SANITIZE "" CACHE STRING "Sanitizers: empty, address (with undefined behaviour) or thread")
if(ZORVI_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(ZORVI_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT ZORVI_SANITIZE STREQUAL "")
  message(FATAL_ERROR "Unknown ZORVI_SANITIZE value '${ZORVI_SANITIZE}'")
endif()

# Where the installed system keeps its machine-wide registry hive.
set(ZORVI_SYSCONF_DIR "${CMAKE_INSTALL_FULL_SYSCONFDIR}/zorvi" CACHE PATH
    "Folder of the machine-wide registry hive")

# A build for the Debian package: the machine registry value "LoadPath" is
# shipped as a file instead of being written by the install step.
option(ZORVI_PACKAGE "Build for the Debian package (cmake/ZorviPackage.cmake)" OFF)
