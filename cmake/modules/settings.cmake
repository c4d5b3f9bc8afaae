tarnel_pkg(LIBSECRET libsecret-1)
tarnel_pkg(OPENSSL_CRYPTO libcrypto)
tarnel_module(tarnel_user_protect SOURCES src/platform/user_protect.cpp
  LIBS tarnel_atomic_file PkgConfig::LIBSECRET PkgConfig::OPENSSL_CRYPTO)
tarnel_module(tarnel_settings SOURCES src/settings.cpp LIBS tarnel_json tarnel_user_protect)
tarnel_test(settings_test SOURCES tests/host/settings_test.cpp LIBS tarnel_settings)
