# The host's image encoder for formats the web view cannot write (WebP).
tarnel_pkg(WEBP libwebp)
tarnel_module(tarnel_codec SOURCES src/shell/services/codec.cpp LIBS PkgConfig::WEBP)
tarnel_test(codec_test SOURCES tests/host/codec_test.cpp LIBS tarnel_codec)
