# Self-update: the version order, minisign signatures, package unpacking and
# the installed layout; the updater service the page calls.
tarnel_pkg(SODIUM libsodium)
tarnel_pkg(ARCHIVE libarchive)
tarnel_pkg(CURL libcurl)
tarnel_pkg(NLOHMANN_JSON nlohmann_json)

tarnel_module(tarnel_update
  SOURCES src/update/version_order.cpp src/update/signature.cpp src/update/install_layout.cpp
  LIBS PkgConfig::SODIUM PkgConfig::ARCHIVE)

tarnel_module(tarnel_updater_service
  SOURCES src/shell/services/updater.cpp
  LIBS tarnel_update tarnel_services tarnel_process PkgConfig::CURL PkgConfig::NLOHMANN_JSON)

tarnel_test(update_test SOURCES tests/host/update_test.cpp LIBS tarnel_update tarnel_updater_service)
