pavilux_add_test(NAME packetstream SOURCES tst_packetstream.cpp BUILDS common AREAS link)
pavilux_add_test(NAME tcpsocket SOURCES tst_tcpsocket.cpp LinkTestPeer.h BUILDS common AREAS link)
pavilux_add_test(NAME commandchannel SOURCES tst_commandchannel.cpp LinkTestPeer.h AREAS link TIMEOUT 120)
pavilux_add_test(NAME videochannel SOURCES tst_videochannel.cpp LinkTestPeer.h BUILDS common AREAS link TIMEOUT 120)
