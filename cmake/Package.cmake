# The Debian package, built by CPack from the install rules (scripts/package).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME twinsweep)
set(CPACK_PACKAGE_VENDOR "The Twinsweep developers")
set(CPACK_PACKAGE_CONTACT "The Twinsweep developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "find files of the same name and delete surplus copies")
set(CPACK_PACKAGE_DESCRIPTION "Twinsweep walks a folder tree and lists every file name that occurs more than once,
optionally only for copies that also agree in size or modification time, and lets you
delete the copies you do not need after a confirmation. twinsweep-cli runs the same
search without a display and prints the result as text or JSON.")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The run-time dependencies are worked out from the libraries the programs link.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
