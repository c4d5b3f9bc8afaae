# The host services the page calls under /svc/<service>/<command>.
tarnel_pkg(GTK3 gtk+-3.0)
tarnel_pkg(CURL libcurl)
tarnel_pkg(NLOHMANN_JSON nlohmann_json)

tarnel_module(tarnel_services
  SOURCES
    src/shell/services/service_args.cpp
    src/shell/services/app.cpp
    src/shell/services/dialog.cpp
    src/shell/services/dialog_gtk.cpp
    src/shell/services/fs.cpp
    src/shell/services/http.cpp
    src/shell/services/opener.cpp
    src/shell/services/process.cpp
    src/shell/services/window.cpp
  LIBS PkgConfig::GTK3 PkgConfig::CURL PkgConfig::NLOHMANN_JSON tarnel_json)

tarnel_test(services_fs_test SOURCES tests/host/services_fs_test.cpp LIBS tarnel_services)
tarnel_test(services_dialog_test SOURCES tests/host/services_dialog_test.cpp LIBS tarnel_services)
tarnel_test(services_http_test SOURCES tests/host/services_http_test.cpp LIBS tarnel_services)
