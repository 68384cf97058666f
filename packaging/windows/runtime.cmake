# What the Windows programs load besides themselves: the mingw-w64 C++
# runtime, and for the window Qt's DLLs and plugins. Qt's deploy script needs
# windeployqt, which a Linux host building for Windows lacks, so the list is
# explicit. The same files are installed into the ZIP and copied into the
# build tree beside the programs (all in bin/), so the tests run under wine
# against exactly what the ZIP ships; the ZIP check also reads every shipped
# binary's imports to prove the list complete.

# The program and the Qt DLLs share this one runtime, so exceptions and
# allocations never cross two copies of libstdc++.
set(ONDRAVEL_RUNTIME_DLLS "")
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
    message(FATAL_ERROR "The compiler does not know where ${dll} is")
  endif()
  list(APPEND ONDRAVEL_RUNTIME_DLLS ${path})
endforeach()

set(ONDRAVEL_BUILD_BIN ${CMAKE_BINARY_DIR}/bin)
file(COPY ${ONDRAVEL_RUNTIME_DLLS} DESTINATION ${ONDRAVEL_BUILD_BIN})

if(NOT TARGET ${ONDRAVEL_APP})
  return()
endif()

# Where an imported Qt target's file is; Qt's release build sets one of these.
function(ondravel_qt_file target out)
  foreach(property IMPORTED_LOCATION_RELEASE IMPORTED_LOCATION)
    get_target_property(path ${target} ${property})
    if(path)
      set(${out} ${path} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "Qt's ${target} has no file")
endfunction()

# Shipped: the program's Qt modules, the window-system integration, the
# JPEG reader and the native style. The tests also load QtTest and the
# offscreen platform, which stay out of the ZIP.
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets)
set(shipped_modules Qt6::Core Qt6::Gui Qt6::Widgets)
set(shipped_plugins Qt6::QWindowsIntegrationPlugin Qt6::QJpegPlugin Qt6::QWindowsVistaStylePlugin)
set(test_modules "")
set(test_plugins "")
if(ONDRAVEL_BUILD_TESTS)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  set(test_modules Qt6::Test)
  set(test_plugins Qt6::QOffscreenIntegrationPlugin)
endif()

# Qt takes its plugins from ../plugins, as the install folders below lay
# them out; qt.conf says so rather than relying on Qt's relocation.
set(ONDRAVEL_QT_CONF ${CMAKE_CURRENT_BINARY_DIR}/qt.conf)
file(WRITE ${ONDRAVEL_QT_CONF} "[Paths]\nPrefix = ..\nPlugins = plugins\n")
file(COPY ${ONDRAVEL_QT_CONF} DESTINATION ${ONDRAVEL_BUILD_BIN})

# Installed files to strip, relative to the install prefix.
set(stripped "")
set(installed_dlls ${ONDRAVEL_RUNTIME_DLLS})
foreach(module IN LISTS shipped_modules test_modules)
  ondravel_qt_file(${module} dll)
  file(COPY ${dll} DESTINATION ${ONDRAVEL_BUILD_BIN})
  if(module IN_LIST shipped_modules)
    list(APPEND installed_dlls ${dll})
  endif()
endforeach()
install(FILES ${installed_dlls} ${ONDRAVEL_QT_CONF} DESTINATION ${CMAKE_INSTALL_BINDIR})
foreach(dll IN LISTS installed_dlls)
  get_filename_component(name ${dll} NAME)
  list(APPEND stripped ${CMAKE_INSTALL_BINDIR}/${name})
endforeach()

foreach(plugin IN LISTS shipped_plugins test_plugins)
  ondravel_qt_file(${plugin} dll)
  get_target_property(type ${plugin} QT_PLUGIN_TYPE)
  file(COPY ${dll} DESTINATION ${CMAKE_BINARY_DIR}/plugins/${type})
  if(plugin IN_LIST shipped_plugins)
    install(FILES ${dll} DESTINATION plugins/${type})
    get_filename_component(name ${dll} NAME)
    list(APPEND stripped plugins/${type}/${name})
  endif()
endforeach()

# install(FILES) never strips, and Debian's libstdc++-6.dll carries its debug
# symbols.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(file ${stripped})
      execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded \"\${CMAKE_INSTALL_PREFIX}/\${file}\"
                      COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
  endif()")
