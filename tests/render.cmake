# Render surface, drawing tools and the render widget.
pavilux_add_test(NAME rendergeometry SOURCES render/tst_rendergeometry.cpp BUILDS common AREAS render)
pavilux_add_test(NAME qtrender SOURCES render/tst_qtrender.cpp support/rendertesthost.h AREAS render)
pavilux_add_test(NAME renderwidget SOURCES render/tst_renderwidget.cpp support/rendertesthost.h AREAS render)
# Also run under ThreadSanitizer by scripts/tsan.
pavilux_add_test(NAME renderhandoff SOURCES render/tst_renderhandoff.cpp support/rendertesthost.h AREAS render)
# The one-pass pixel kernels against the effects applied one by one.
pavilux_add_test(NAME renderkernels SOURCES render/tst_renderkernels.cpp support/rendertesthost.h AREAS render)
