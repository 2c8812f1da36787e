# Recording: encoder, microphone, writer, and the photo/recording actions.
# The microphone tests start a private PulseAudio server (RecordTestSupport).
find_package(Qt5 5.15 REQUIRED COMPONENTS Network)
pavilux_add_test(NAME videoencoder SOURCES record/tst_videoencoder.cpp support/RecordTestSupport.cpp support/RecordTestSupport.h
  AREAS record LIBS Qt5::Network TIMEOUT 240)
pavilux_add_test(NAME audiocapture SOURCES record/tst_audiocapture.cpp support/RecordTestSupport.cpp support/RecordTestSupport.h
  BUILDS common AREAS record TIMEOUT 120)
pavilux_add_test(NAME videowriter SOURCES record/tst_videowriter.cpp support/RecordTestSupport.cpp support/RecordTestSupport.h
  support/SoundSimulation.h AREAS record TIMEOUT 360)
pavilux_add_test(NAME videoviewrecorder SOURCES record/tst_videoviewrecorder.cpp support/RecordTestSupport.cpp support/RecordTestSupport.h
  AREAS record TIMEOUT 480)
pavilux_add_test(NAME shuttersound SOURCES record/tst_shuttersound.cpp BUILDS common AREAS record TIMEOUT 60)
