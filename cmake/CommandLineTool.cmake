# The command-line tool `velorin`: a thin front end over the same processor,
# file training and export. Everything but main() lives in a library, so the
# tests drive the same code in-process.
add_library(velorin_cli_lib STATIC
    source/cli/CliApp.cpp
    source/cli/CliOptions.cpp
    source/cli/DemoPair.cpp
    source/cli/MatchPlot.cpp
    source/cli/MatchReport.cpp
    source/cli/StagedOutputs.cpp)
target_include_directories(velorin_cli_lib PUBLIC source/cli)
target_link_libraries(velorin_cli_lib PUBLIC velorin_shared)
target_compile_options(velorin_cli_lib PRIVATE -Wall -Wextra)
target_compile_definitions(velorin_cli_lib PRIVATE VELORIN_VERSION="${PROJECT_VERSION}")

add_executable(velorin source/cli/VelorinCli.cpp)
target_link_libraries(velorin PRIVATE velorin_cli_lib)
