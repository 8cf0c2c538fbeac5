# What `cmake --install` lays out (folders in QvInstallDirs.cmake) and the Debian package.
set(QV_INSTALL_MODULES Plugin.QVClinicalPaymentCmd qvcom qvprov_QvHospitalLite qvprov_QvFaultLite qvbank_receipt
  qvbank_noexport)
if(TARGET qvprov_odbc)
  list(APPEND QV_INSTALL_MODULES qvprov_odbc)
endif()
# The modules find libqvcom beside themselves; qvhost finds it in the module folder.
set_target_properties(${QV_INSTALL_MODULES} PROPERTIES INSTALL_RPATH "$ORIGIN")
set_target_properties(qvhost PROPERTIES INSTALL_RPATH "$ORIGIN/${QV_INSTALL_MODULE_REL}")
install(TARGETS ${QV_INSTALL_MODULES}
  LIBRARY DESTINATION ${QV_INSTALL_MODULE_DIR} COMPONENT runtime)
install(TARGETS qvhost RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(FILES ${CMAKE_SOURCE_DIR}/hostsim/hospitaldb/seed.sql
  DESTINATION ${QV_INSTALL_DATA_DIR}/hospitaldb COMPONENT runtime)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/hostsim/hospitaldb/sql ${CMAKE_SOURCE_DIR}/hostsim/hospitaldb/scripts
  DESTINATION ${QV_INSTALL_DATA_DIR}/hospitaldb COMPONENT runtime)
# The example scenarios, to run one by hand with the installed qvhost.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/tests/scenarios/
  DESTINATION ${QV_INSTALL_DATA_DIR}/scenarios COMPONENT runtime FILES_MATCHING PATTERN "*.json")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${QV_INSTALL_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Clinic payment team <clinic-payment@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Clinic-room payment plug-in with the stand-in host qvhost and the demo hospital database")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
# Dependencies from the linked libraries (Qt 6, SQLite, pugixml, unixODBC); libqvcom is
# the package's own.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${QV_MODULE_DIR})
# The windows' Chinese text and the headless platform plug-in.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-wqy-microhei, qt6-qpa-plugins")
include(CPack)
