# Recording: the FFmpeg encoder and muxer, the microphone, the recording front end.
pkg_check_modules(SWRESAMPLE REQUIRED IMPORTED_TARGET libswresample>=4)
pavilux_area(record
  COMMON
    Recorder/AudioCapture.cpp Recorder/AudioCapture.h
  BUILD
    Recorder/VideoEncoder.cpp Recorder/VideoEncoder.h
    Recorder/VideoWriter.cpp Recorder/VideoWriter.h
  DEPENDS app
  LIBS PkgConfig::SWRESAMPLE
)
