# The loopback OpenID Connect provider (account tests, and the site services' fake asks it which
# access tokens are live).
add_library(orv_test_oidc STATIC ${CMAKE_CURRENT_LIST_DIR}/oidc_provider.cpp)
target_include_directories(orv_test_oidc PUBLIC ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(orv_test_oidc PUBLIC orv_test_support orv_core OpenSSL::Crypto nlohmann_json::nlohmann_json)
orv_warnings(orv_test_oidc)
