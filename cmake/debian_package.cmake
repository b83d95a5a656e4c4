# The Debian package: `cpack -G DEB` in a build tree (scripts/package.sh deb) writes
# quillon_<version>_<architecture>.deb holding what `cmake --install` installs, under /usr. Its
# dependencies come from the binaries (dpkg-shlibdeps, from dpkg-dev).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillon)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Quillon developers")
set(CPACK_PACKAGE_CONTACT "Quillon maintainers <maintainers@users.noreply.c-seed-15b5ad80.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "rename entries inside LHA and ZIP archives without recompressing")
# The long description, one line per line of the control file.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "quillon lists the entries of LHA (.lzh, .lha) and ZIP archives and renames or\n"
       "reorders them without recompressing anything: the compressed data is copied\n"
       "byte for byte and only the headers that carry the names are written anew. The\n"
       "new archive is written and checked beside the old one before it takes its\n"
       "name, and the old one can be kept as a backup.\n"
       "\n"
       "The work is done by two archive plug-ins, Tovrin (LHA) and Marrisk (ZIP),\n"
       "loadable libraries with one C entry point that other hosts can load too; the\n"
       "package includes their C header and a guide for host authors.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The plug-ins are private modules under /usr/lib/quillon, no libraries for others to link.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_PACKAGE_CHECKSUM SHA256)
include(CPack)
