# Warnings on and treated as errors for our own targets; sanitizers from SONARELLE_SANITIZE.
function(sonarelle_set_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                                           -Woverloaded-virtual -Werror)
  if(SONARELLE_SANITIZE)
    target_compile_options(${target} PUBLIC -fsanitize=${SONARELLE_SANITIZE} -fno-omit-frame-pointer
                                            -fno-sanitize-recover=all)
    target_link_options(${target} PUBLIC -fsanitize=${SONARELLE_SANITIZE})
  endif()
endfunction()
