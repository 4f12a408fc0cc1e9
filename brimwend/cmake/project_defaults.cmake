# What a top-level build sets, whether it is this library's own or a
# project's around it: C++17, a Release build unless told otherwise, the
# warnings, and tests only where GoogleTest is installed (a build for running
# alone needs none of the test tools).
set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE Release CACHE STRING "Build type" FORCE)
endif()
add_compile_options(-Wall -Wextra)

include(CTest)
if(BUILD_TESTING)
  find_package(GTest QUIET)
  if(NOT GTest_FOUND)
    message(STATUS "GoogleTest missing: no tests in this build (Debian: libgtest-dev)")
    set(BUILD_TESTING OFF)
  endif()
endif()
