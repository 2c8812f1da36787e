# Recording: the FFmpeg encoder and muxer, the microphone, the recording front
# end, and the video view's photo and recording actions.
pkg_check_modules(SWRESAMPLE REQUIRED IMPORTED_TARGET libswresample>=4)
pavilux_area(record
  COMMON
    Recorder/AudioCapture.cpp Recorder/AudioCapture.h
    Recorder/RecordingFile.cpp Recorder/RecordingFile.h
    Recorder/SoundClock.cpp Recorder/SoundClock.h
    Recorder/ShutterSound.cpp Recorder/ShutterSound.h
  BUILD
    Recorder/VideoEncoder.cpp Recorder/VideoEncoder.h
    Recorder/VideoWriter.cpp Recorder/VideoWriter.h
    VideoViewRecorder.cpp VideoViewRecorder.h
  DEPENDS app render
  PRIVATE_LIBS Qt5::Widgets PkgConfig::FFMPEG PkgConfig::PORTAUDIO PkgConfig::SWRESAMPLE
)
