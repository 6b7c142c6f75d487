# Read by ctest after the discovered tests of cloud_test have been added. They all listen on the
# one port of the test build's service address, so they run one at a time; the label lets a
# sanitizer build run just these.
if(cloud_test_TESTS)
    set_tests_properties(${cloud_test_TESTS} PROPERTIES RESOURCE_LOCK kelvoro_fake_web_service LABELS cloud)
endif()
