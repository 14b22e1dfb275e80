# libdeflate.cmake - finds libdeflate, the compressor of qxpack, and defines
# the target QX::libdeflate when it is found. On the host it is Debian's
# libdeflate-dev. A cross build has no such package: it compiles the
# compressor's own files (never the decompressor's) from the library's
# source, given as QX_LIBDEFLATE_SOURCE_DIR (scripts/libdeflate-source
# unpacks Debian's source package of the host's version there, so that qxpack
# and qxpack.exe produce the same bytes).
set(QX_LIBDEFLATE_SOURCE_DIR "" CACHE PATH "libdeflate's source tree, for cross builds")
if(QX_LIBDEFLATE_SOURCE_DIR)
  set(dir ${QX_LIBDEFLATE_SOURCE_DIR})
  if(EXISTS ${dir}/libdeflate.h AND EXISTS ${dir}/lib/deflate_compress.c)
    add_library(qx_libdeflate STATIC ${dir}/lib/deflate_compress.c ${dir}/lib/utils.c ${dir}/lib/x86/cpu_features.c)
    target_include_directories(qx_libdeflate SYSTEM PUBLIC ${dir})
    target_compile_options(qx_libdeflate PRIVATE -w)
    target_compile_definitions(qx_libdeflate PUBLIC LIBDEFLATE_STATIC)
    add_library(QX::libdeflate ALIAS qx_libdeflate)
  else()
    message(WARNING "QX_LIBDEFLATE_SOURCE_DIR=${dir} holds no libdeflate source: qxpack is not built")
  endif()
else()
  find_path(QX_LIBDEFLATE_INCLUDE_DIR libdeflate.h)
  find_library(QX_LIBDEFLATE_LIBRARY deflate)
  if(QX_LIBDEFLATE_INCLUDE_DIR AND QX_LIBDEFLATE_LIBRARY)
    add_library(QX::libdeflate UNKNOWN IMPORTED)
    set_target_properties(QX::libdeflate PROPERTIES IMPORTED_LOCATION ${QX_LIBDEFLATE_LIBRARY}
                          INTERFACE_INCLUDE_DIRECTORIES ${QX_LIBDEFLATE_INCLUDE_DIR})
  else()
    message(STATUS "libdeflate not found (Debian package libdeflate-dev): qxpack is not built")
  endif()
endif()
