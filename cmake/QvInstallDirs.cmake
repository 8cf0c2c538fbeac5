# The install layout (GNUInstallDirs): qvhost in bin/; the plug-in module, libqvcom, the
# database providers and the bank receipt library stand-ins together in lib/<name>/ (the
# plug-in finds the providers beside itself); qvhost's data in share/<name>/.
include(GNUInstallDirs)
set(QV_INSTALL_NAME qvclinicalpayment)
set(QV_INSTALL_MODULE_DIR ${CMAKE_INSTALL_LIBDIR}/${QV_INSTALL_NAME})
set(QV_INSTALL_DATA_DIR ${CMAKE_INSTALL_DATADIR}/${QV_INSTALL_NAME})
# The same folders seen from bin/, so that an installed qvhost finds them wherever the
# tree was installed (also under `cmake --install --prefix` and in a package).
file(RELATIVE_PATH QV_INSTALL_MODULE_REL /p/${CMAKE_INSTALL_BINDIR} /p/${QV_INSTALL_MODULE_DIR})
file(RELATIVE_PATH QV_INSTALL_DATA_REL /p/${CMAKE_INSTALL_BINDIR} /p/${QV_INSTALL_DATA_DIR}/hospitaldb)
