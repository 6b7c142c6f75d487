# Read by ctest after the discovered tests of cloud_test have been added. Each runs a fake web
# service of its own on a free port; the label lets a sanitizer build run just these.
if(cloud_test_TESTS)
    set_tests_properties(${cloud_test_TESTS} PROPERTIES LABELS cloud)
endif()
