# Sourced by ./run and the CI scripts. New build folders use Ninja when it is there (set-up
# installs it): it keeps every core busy across the library's modules, where make waits for each
# module before compiling the next. A folder made earlier keeps its generator; CMAKE_GENERATOR
# set by the caller wins.
if [ -z "${CMAKE_GENERATOR:-}" ] && command -v ninja >/dev/null 2>&1; then
  export CMAKE_GENERATOR=Ninja
fi
