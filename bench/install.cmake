# The upstream install against curl on a loopback nginx: run bench/install_bench.sh.
add_executable(install_bench ${CMAKE_CURRENT_LIST_DIR}/install_bench.cpp)
target_link_libraries(install_bench PRIVATE orv_tact orv_tact_testgen orv_net orv_runtime)
target_include_directories(install_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
orv_warnings(install_bench)
