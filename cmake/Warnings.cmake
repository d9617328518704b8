# Warnings are errors for every target of ours.
function(msgsieve_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wformat=2 -Werror)
endfunction()

# The plug-in also refuses silent conversions: every width change is spelled out.
function(msgsieve_strict_warnings target)
  msgsieve_warnings(${target})
  target_compile_options(${target} PRIVATE -Wconversion -Wsign-conversion -Wcast-qual -Wold-style-cast)
endfunction()
