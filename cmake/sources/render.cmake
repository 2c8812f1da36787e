# Render surface, annotation tools and the render widget.
pavilux_area(render
  COMMON
    RenderGeometry.cpp RenderGeometry.h
    IVideoRender.h
  DEPENDS app
)
