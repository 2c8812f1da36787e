# Render surface, annotation tools and the render widget.
pavilux_area(render
  COMMON
    RenderGeometry.cpp RenderGeometry.h
    RenderKernels.cpp RenderKernels.h
    IVideoRender.h
  BUILD
    QTRender.cpp QTRender.h QTRenderCompare.cpp QTRenderTools.cpp
    VideoRenderWidget.cpp VideoRenderWidget.h
  DEPENDS app
  LIBS Qt5::Widgets
)
