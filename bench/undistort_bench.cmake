# Rectifying a 24-megapixel core-tray photograph, against OpenCV's warpPerspective where it is
# installed.
quillon_add_benchmark(undistort_bench ${CMAKE_CURRENT_LIST_DIR}/undistort_bench.cpp
  LIBS quillon_drevant)
find_package(OpenCV QUIET COMPONENTS core imgproc)
if(OpenCV_FOUND)
  target_link_libraries(undistort_bench PRIVATE opencv_core opencv_imgproc)
  target_compile_definitions(undistort_bench PRIVATE QUILLON_HAVE_OPENCV)
endif()
