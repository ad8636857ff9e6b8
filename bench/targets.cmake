# Benchmarks: never part of the test suite, run by bench/run.sh. Included
# by bench/bench.cmake at the end of the top-level file (or by this folder's
# CMakeLists.txt when the tree adds bench/ itself).
find_package(benchmark REQUIRED)

# Frames, the answer check and the position conversion.
add_executable(frame_bench ${CMAKE_CURRENT_LIST_DIR}/frame_bench.cpp)
target_link_libraries(frame_bench PRIVATE kelo_dev_link kelo_service_model benchmark::benchmark)

# The photograph path against plain OpenCV.
add_executable(photo_bench ${CMAKE_CURRENT_LIST_DIR}/photo_bench.cpp)
target_link_libraries(photo_bench PRIVATE kelo_dev_camera benchmark::benchmark)

# Loading a task's machine parameters over a 9600-baud line and over HID.
add_executable(link_load_bench ${CMAKE_CURRENT_LIST_DIR}/link_load_bench.cpp)
target_link_libraries(link_load_bench PRIVATE kelo_dev_link kelo_service_model kelo_hid_standin kelo_machine_sim)

# The bare Beast server that the local API is compared with.
add_executable(bare_http_server ${CMAKE_CURRENT_LIST_DIR}/bare_http_server.cpp)
target_link_libraries(bare_http_server PRIVATE Boost::boost Boost::system Threads::Threads)

# "SealGetState" latency while a start-task request waits on a slow back-end:
# the unmodified program on the end-to-end rig of tests/e2e (emulated USB
# tree, simulated machine behind the HID stand-in, fake back-end), which
# exists when the tree's tests are configured (bench/run.sh does so; it
# builds only the targets it runs). Run under umockdev-wrapper.
if(TARGET kelo_program_rig)
  add_executable(state_latency_bench ${CMAKE_CURRENT_LIST_DIR}/state_latency_bench.cpp)
  target_link_libraries(state_latency_bench PRIVATE kelo_program_rig Boost::boost Boost::system Threads::Threads)
  # CPU time, page faults and resident size of one-stamp tasks with
  # 3840x2880 photographs, on the same rig.
  add_executable(photo_task_bench ${CMAKE_CURRENT_LIST_DIR}/photo_task_bench.cpp)
  target_link_libraries(photo_task_bench PRIVATE kelo_program_rig)
endif()
