# The WebKitGTK the host needs, as the imported target PkgConfig::WEBKITGTK: 2.40 brings
# webkit_web_view_call_async_javascript_function, which every push into a page uses, so an older system is told
# at configure time rather than failing to build.
set(ZO_WEBKITGTK_MODULE "webkit2gtk-4.1>=2.40")
pkg_check_modules(WEBKITGTK REQUIRED IMPORTED_TARGET ${ZO_WEBKITGTK_MODULE})
