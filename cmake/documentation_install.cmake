# What `cmake --install` puts beside the programs: the manual page, the bash completion, and the
# documentation with the example host, in the places a packaged tool keeps them.
include(GNUInstallDirs)

install(FILES ${CMAKE_SOURCE_DIR}/docs/quillon.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/bash-completion/quillon
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/docs/plugin-boundary.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${CMAKE_SOURCE_DIR}/docs/examples/list_archive.c DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
