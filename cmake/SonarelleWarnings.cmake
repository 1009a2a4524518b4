# Warnings on for our own targets, errors with SONARELLE_WERROR (the developers' and CI's
# builds: scripts/test, scripts/package, scripts/bench, scripts/fuzz); sanitizers from
# SONARELLE_SANITIZE. A user's or packager's build with another compiler's new warnings still
# builds and installs.
function(sonarelle_set_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                                           -Woverloaded-virtual)
  if(SONARELLE_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(SONARELLE_SANITIZE)
    target_compile_options(${target} PUBLIC -fsanitize=${SONARELLE_SANITIZE} -fno-omit-frame-pointer
                                            -fno-sanitize-recover=all)
    target_link_options(${target} PUBLIC -fsanitize=${SONARELLE_SANITIZE})
    # GCC 12 warns that TSan cannot see std::atomic_thread_fence, which Boost.Asio uses; the
    # code under TSan's tests (engine, playback) uses no fences of its own.
    if(SONARELLE_SANITIZE MATCHES "thread" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-tsan)
    endif()
  endif()
endfunction()
