# The A-B clip cutter service on GStreamer (media/cut_clip).
tarnel_pkg(GSTREAMER gstreamer-1.0)
tarnel_pkg(GST_CLIP_TESTS gstreamer-pbutils-1.0 gstreamer-app-1.0)

tarnel_module(tarnel_clip_cutter
  SOURCES src/shell/services/clip_cutter.cpp
  LIBS tarnel_services tarnel_atomic_file PkgConfig::GSTREAMER)

tarnel_test(clip_cutter_test SOURCES tests/host/clip_cutter_test.cpp
  LIBS tarnel_clip_cutter PkgConfig::GST_CLIP_TESTS)
