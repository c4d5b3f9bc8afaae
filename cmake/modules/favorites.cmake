include(${CMAKE_CURRENT_LIST_DIR}/trash.cmake)
tarnel_module(tarnel_favorites
  SOURCES src/favorites.cpp
  LIBS tarnel_json tarnel_name_order tarnel_atomic_file tarnel_launch tarnel_trash)
tarnel_test(favorites_test SOURCES tests/host/favorites_test.cpp LIBS tarnel_favorites)
