tarnel_pkg(ARGON2 libargon2)
tarnel_pkg(LIBCRYPTO libcrypto)
tarnel_module(tarnel_vault
  SOURCES src/vault.cpp src/vault_crypto.cpp src/vault_files.cpp
  LIBS tarnel_json tarnel_name_order tarnel_atomic_file PkgConfig::ARGON2 PkgConfig::LIBCRYPTO)
tarnel_test(vault_test SOURCES tests/host/vault_test.cpp LIBS tarnel_vault)
# On demand only (bench/vault/README.md).
add_executable(vault_bench EXCLUDE_FROM_ALL bench/vault/vault_bench.cpp)
target_link_libraries(vault_bench PRIVATE tarnel_vault)
