# The start-up benchmark starts two programs under the X display and watches for their
# windows: the program itself and a minimal gtkmm window as the yardstick. The list-change
# and gateway-list benchmarks drive the real window.
if(TARGET velmor_ui)
  pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
  foreach(yardstick startup_minimal_window startup_minimal_text_window)
    add_executable(${yardstick} ${CMAKE_CURRENT_SOURCE_DIR}/${yardstick}.cpp)
    target_link_libraries(${yardstick} PRIVATE PkgConfig::GTKMM)
  endforeach()

  target_link_libraries(startup_bench PRIVATE PkgConfig::X11)
  target_compile_definitions(startup_bench PRIVATE
    VELMOR_PROGRAM="$<TARGET_FILE:velmor-vpn-to-openvpn>"
    VELMOR_MINIMAL_WINDOW="$<TARGET_FILE:startup_minimal_window>"
    VELMOR_MINIMAL_TEXT_WINDOW="$<TARGET_FILE:startup_minimal_text_window>")
  add_dependencies(startup_bench velmor-vpn-to-openvpn startup_minimal_window startup_minimal_text_window)

  foreach(name list_change_bench gateway_list_bench editor_load_bench)
    if(TARGET ${name})
      target_link_libraries(${name} PRIVATE velmor_ui)
    endif()
  endforeach()
else()
  # Without the window there is nothing to start or drive.
  foreach(name startup_bench list_change_bench gateway_list_bench editor_load_bench)
    if(TARGET ${name})
      set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL TRUE)
    endif()
  endforeach()
endif()
