tarnel_pkg(ICU_UC icu-uc)
tarnel_module(tarnel_name_order SOURCES src/name_order.cpp LIBS PkgConfig::ICU_UC)
tarnel_test(name_order_test SOURCES tests/host/name_order_test.cpp LIBS tarnel_name_order)
