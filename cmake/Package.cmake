# The Debian packages, built by CPack from the install rules (scripts/package): one build,
# two packages. `twinsweep-cli` holds the command line, which links no Qt, so a server gets
# it without the GUI libraries; `twinsweep` holds the window and what a desktop needs of it.
# Each install rule names its component: `cli` or `window`.

set(TWINSWEEP_MAINTAINER "Twinsweep developers <maintainers@twinsweep.org>")
# The Debian revision of this build of the upstream version: the packages are made here,
# not by Debian, so their version is "1.2.0-1" and their history is changelog.Debian.gz.
set(TWINSWEEP_DEB_RELEASE 1)
set(TWINSWEEP_DEB_VERSION ${PROJECT_VERSION}-${TWINSWEEP_DEB_RELEASE})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME twinsweep)
set(CPACK_PACKAGE_VENDOR "The Twinsweep developers")
set(CPACK_PACKAGE_CONTACT "${TWINSWEEP_MAINTAINER}")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL cli window)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${TWINSWEEP_DEB_RELEASE})
set(CPACK_DEBIAN_PACKAGE_SOURCE twinsweep)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The run-time dependencies are worked out from the libraries each program links.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# Descriptions: a synopsis, then lines of at most 79 columns (CPack indents them by one).
set(CPACK_DEBIAN_CLI_PACKAGE_NAME twinsweep-cli)
set(CPACK_COMPONENT_CLI_DESCRIPTION "find files of the same name under a folder tree (command line)
twinsweep-cli walks a folder tree and lists every file name that occurs more
than once, optionally only for copies that also agree in size or modification
time, and can compare the copies by their contents. It prints the result as
text or JSON for scripts, needs no display and links no GUI library.
.
The window that shows the same search and deletes surplus copies is in the
package twinsweep.")
set(CPACK_DEBIAN_CLI_PACKAGE_SECTION utils)
# Up to 1.2.0 one package `twinsweep` held both programs: its twinsweep-cli moves here.
set(CPACK_DEBIAN_CLI_PACKAGE_REPLACES "twinsweep (<< 1.2.0-1)")
set(CPACK_DEBIAN_CLI_PACKAGE_BREAKS "twinsweep (<< 1.2.0-1)")

set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME twinsweep)
set(CPACK_COMPONENT_WINDOW_DESCRIPTION "find files of the same name and delete surplus copies
Twinsweep walks a folder tree and lists every file name that occurs more than
once, optionally only for copies that also agree in size or modification time.
Choosing a name shows each copy with its size, time, path and which copies hold
the same bytes; a copy is deleted after a confirmation or moved to the trash.
.
The same search on the command line, for scripts and servers, is in the package
twinsweep-cli.")
set(CPACK_DEBIAN_WINDOW_PACKAGE_SECTION utils)
# The window shares no file with the command line; the command line is a small, useful
# companion on a desktop, so it comes along unless the user declines recommendations.
set(CPACK_DEBIAN_WINDOW_PACKAGE_RECOMMENDS twinsweep-cli)
# A Qt program opens its window through a platform plugin that it does not link, so the
# package search cannot see it: the package that holds the X11 plugin is named here when it
# is not one of the linked libraries' packages already (on Debian 12 libqt6gui6 holds it).
set(xcb_plugin ${QT6_INSTALL_PREFIX}/${QT6_INSTALL_PLUGINS}/platforms/libqxcb.so)
find_program(DPKG_QUERY dpkg-query)
if(DPKG_QUERY AND EXISTS ${xcb_plugin})
  execute_process(COMMAND ${DPKG_QUERY} -S ${xcb_plugin} OUTPUT_VARIABLE owner ERROR_QUIET
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REGEX REPLACE ":.*" "" owner "${owner}")
  if(owner AND NOT owner MATCHES "^libqt6(core|gui|widgets)6")
    set(CPACK_DEBIAN_WINDOW_PACKAGE_DEPENDS ${owner})
  endif()
endif()

include(CPack)
