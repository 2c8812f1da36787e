# Render surface, annotation tools and the render widget.
pavilux_area(render
  COMMON
    RenderGeometry.cpp RenderGeometry.h
    IVideoRender.h
  BUILD
    QTRender.cpp QTRender.h
    VideoRenderWidget.cpp VideoRenderWidget.h
  DEPENDS app
)
