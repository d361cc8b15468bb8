# The loopback content network: two CDN hosts and the patch service over one generated build.
add_library(orv_test_content_network STATIC ${CMAKE_CURRENT_LIST_DIR}/content_network.cpp)
target_include_directories(orv_test_content_network PUBLIC ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(orv_test_content_network PUBLIC orv_test_support orv_tact_testgen)
orv_warnings(orv_test_content_network)
