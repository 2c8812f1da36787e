# Render surface, drawing tools and the render widget.
pavilux_add_test(NAME rendergeometry SOURCES tst_rendergeometry.cpp BUILDS common AREAS render)
pavilux_add_test(NAME qtrender SOURCES tst_qtrender.cpp rendertesthost.h AREAS render)
pavilux_add_test(NAME renderwidget SOURCES tst_renderwidget.cpp rendertesthost.h AREAS render)
# Also run under ThreadSanitizer by scripts/tsan.
pavilux_add_test(NAME renderhandoff SOURCES tst_renderhandoff.cpp rendertesthost.h AREAS render)
