# Warnings for our own targets; third-party headers come in as SYSTEM includes.
function(corvyn_target_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(CORVYN_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

if(CORVYN_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
