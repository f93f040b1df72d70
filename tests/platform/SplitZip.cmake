# The split ZIP writer's tests. The ZIP64 cases (a sparse file above 4 GiB,
# more than 65535 entries) take about a minute and carry the label "long" besides "unit".
find_package(ZLIB REQUIRED)
kw_add_test(test_splitzip SOURCES SplitZipWriterTest.cpp ZipCheck.h LIBS kw_platform_zip kw_platform_fs ZLIB::ZLIB)
# The joining of deflate blocks, checked with zlib's inflate.
kw_add_test(test_deflateblocks SOURCES DeflateBlocksTest.cpp LIBS kw_platform_zip ZLIB::ZLIB)

add_executable(test_splitzip_long SplitZipWriterLongTest.cpp ZipCheck.h)
target_link_libraries(test_splitzip_long PRIVATE kw_test_support kw_platform_zip)
add_test(NAME test_splitzip_long COMMAND test_splitzip_long)
set_tests_properties(test_splitzip_long PROPERTIES LABELS "unit;long" TIMEOUT 900
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
