# The matching core: plain C++, no framework. The fitter, the target it fits,
# the saved form of a match, the judge of a training pair and the EQ's filter
# maths; the core tests (tests/core) link only this.
add_library(velorin_core STATIC
    source/IRFitter.cpp
    source/MatchTarget.cpp
    source/LearnedMatch.cpp
    source/PairJudge.cpp
    source/EqBiquad.cpp
    source/MatchAmount.cpp)
target_include_directories(velorin_core PUBLIC source)
target_compile_options(velorin_core PRIVATE -Wall -Wextra)
# Linked into the plug-in shared objects as well.
set_target_properties(velorin_core PROPERTIES POSITION_INDEPENDENT_CODE ON)
