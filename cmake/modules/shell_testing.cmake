# Test mode's doubles and /test/... routes.
tarnel_pkg(NLOHMANN_JSON nlohmann_json)
tarnel_module(tarnel_testing
  SOURCES src/shell/testing/test_doubles.cpp
  LIBS tarnel_services tarnel_updater_service PkgConfig::NLOHMANN_JSON)
tarnel_test(services_test_doubles_test SOURCES tests/host/services_test_doubles_test.cpp LIBS tarnel_testing)
