# Renderer cost per frame (run by hand; see the comment at the top of the source).
foreach(build mac win)
  add_executable(bench_render_${build} ${CMAKE_SOURCE_DIR}/bench/bench_render.cpp)
  pavilux_link_build(bench_render_${build} ${build} AREAS render)
endforeach()
