# The JSON backing (nlohmann-json3-dev) of the three JSON stand-ins; each
# links it privately.
find_package(nlohmann_json 3 REQUIRED)
add_library(vxjsonback STATIC ${CMAKE_CURRENT_LIST_DIR}/json_back.cpp)
set_target_properties(vxjsonback PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_include_directories(vxjsonback PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(vxjsonback PUBLIC vxinterface nlohmann_json::nlohmann_json)
