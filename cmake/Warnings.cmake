# SPDX-License-Identifier: MIT
# alarm_warnings(<target>): the project's warning set on one target.
function(alarm_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wformat=2 -Wcast-align -Wnull-dereference
    $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor -Woverloaded-virtual>
    $<$<BOOL:${ALARM_WERROR}>:-Werror>)
endfunction()
