# Install-job figures against find and sha256sum: run bench/install_bench.sh.
add_executable(install_bench ${CMAKE_CURRENT_LIST_DIR}/install_bench.cpp)
target_link_libraries(install_bench PRIVATE orv_install OpenSSL::Crypto)
orv_warnings(install_bench)
