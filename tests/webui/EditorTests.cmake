# The page resources and the web editor: unit tests on a fake browser engine, and the panel
# for real (the editor in a window and the application), each case on a virtual display of
# its own; run by hand without a display, those skip.
find_package(PkgConfig REQUIRED)
pkg_check_modules(VORNASK_WEBUI_TEST_X11 REQUIRED IMPORTED_TARGET x11 xcomposite xtst)

foreach(stem PageResourcesTests WebEditorTests WebEditorWindowTests)
  set(name webui_${stem})
  add_executable(${name} ${stem}.cpp)
  target_link_libraries(${name} PRIVATE vornask_gui_test_main vornask_juce_test_support vornask_webeditor
    PkgConfig::VORNASK_WEBUI_TEST_X11 GTest::gtest GTest::gmock)
  # The panel compared by what the screen shows, and a knob dragged with the pointer: each
  # case on a display of its own. On a shared one, another case's window opened at the same
  # place takes the press meant for this one's knob, and a pointer left over a knob makes it
  # grow. The editors on the fake engine open the display too, once a page is shown.
  if(stem MATCHES "^WebEditor")
    vornask_on_private_display(${name})
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${VORNASK_TEST_LABEL}" TIMEOUT 180)
endforeach()

target_compile_definitions(webui_PageResourcesTests PRIVATE VORNASK_PAGE_DIR="${PROJECT_SOURCE_DIR}/webui/page")

target_link_libraries(webui_WebEditorTests PRIVATE vornask_fake_webview)

target_sources(webui_WebEditorWindowTests PRIVATE ScreenProbe.cpp)
target_compile_definitions(webui_WebEditorWindowTests PRIVATE
  VORNASK_WEBUI_EDITOR_SCREENSHOT="${CMAKE_CURRENT_BINARY_DIR}/screenshots/web-editor.png"
  VORNASK_WEBUI_APP_SCREENSHOT="${CMAKE_CURRENT_BINARY_DIR}/screenshots/application.png")
if(TARGET Vornask)
  target_compile_definitions(webui_WebEditorWindowTests PRIVATE VORNASK_APP_PATH="$<TARGET_FILE:Vornask>")
  add_dependencies(webui_WebEditorWindowTests Vornask)
endif()
