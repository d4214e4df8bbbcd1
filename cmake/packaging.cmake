# Installation layout and the Debian package (`make package`).
include(GNUInstallDirs)

install(TARGETS corvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES packaging/corvane.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES packaging/com.corvane_analytics.corvane.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(size 16 22 24 32 48 64 128 256)
  install(FILES packaging/icons/${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME corvane.png)
endforeach()

# Debian wants manual pages compressed, without a time stamp.
set(man_page ${CMAKE_CURRENT_BINARY_DIR}/corvane.1.gz)
add_custom_command(OUTPUT ${man_page}
                   COMMAND gzip -9 -n -c ${CMAKE_CURRENT_SOURCE_DIR}/packaging/corvane.1 > ${man_page}
                   DEPENDS packaging/corvane.1
                   COMMENT "Compressing the manual page")
add_custom_target(corvane_man_page ALL DEPENDS ${man_page})
install(FILES ${man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvane)
set(CPACK_PACKAGE_VENDOR "Corvane Analytics")
set(CPACK_PACKAGE_CONTACT "Corvane Analytics <support@corvane-analytics.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Business metrics of a property-management company, from its AppFolio reports")
set(CPACK_PACKAGE_DESCRIPTION
    "Signs in with AppFolio Reporting API credentials and shows occupancy, management-office NOI per door, cash flow, collections, delinquency, leasing and owner NOI as charts and tables, with CSV and PNG export and a headless export mode.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY corvane)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The platform plugins are a separate package; without them no window opens.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
# Remembered credentials need a Secret Service.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring")
include(CPack)
