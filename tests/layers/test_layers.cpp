// The floors of the house (cmake/floors.txt): no source includes a file of a
// floor above its own. The tests follow the floor of the folder they test;
// the helpers in tests/support, shared by every test folder, stand on the
// floor of the run state.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Folder -> floor number, lowest floor 0, read from "floor: folders" lines.
std::map<std::string, int> readFloors(const fs::path& file) {
    std::map<std::string, int> floors;
    std::ifstream in(file);
    std::string line;
    int floor = 0;
    while (std::getline(in, line)) {
        const std::size_t colon = line.find(':');
        if (line.empty() || line[0] == '#' || colon == std::string::npos) continue;
        std::istringstream folders(line.substr(colon + 1));
        std::string folder;
        while (folders >> folder) floors[folder] = floor;
        ++floor;
    }
    return floors;
}

// The floor of a path from the root ("state/run_state.h",
// "tests/run/test_loop.cpp"); -1 for a path on no floor.
int floorOf(const std::map<std::string, int>& floors, const std::string& path) {
    fs::path p(path);
    auto part = p.begin();
    if (part == p.end()) return -1;
    std::string first = part->string();
    if (first == "tests") {
        if (++part == p.end()) return -1;
        first = part->string();
        if (first == "support") first = "state";
    }
    const auto it = floors.find(first);
    return it == floors.end() ? -1 : it->second;
}

// "FILE includes INCLUDED" for every include of a higher floor in the
// sources under root.
std::vector<std::string> upwardIncludes(const fs::path& root) {
    const std::map<std::string, int> floors = readFloors(root / "cmake" / "floors.txt");
    std::vector<fs::path> tops;
    for (const auto& [folder, floor] : floors) tops.push_back(root / folder);
    tops.push_back(root / "tests");
    const std::regex include(R"(^\s*#\s*include\s*"([^"]+)\")");
    std::vector<std::string> found;
    for (const fs::path& top : tops) {
        if (!fs::is_directory(top)) continue;
        for (const auto& entry : fs::recursive_directory_iterator(top)) {
            const std::string ext = entry.path().extension().string();
            if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
            const std::string file = fs::relative(entry.path(), root).generic_string();
            const int own = floorOf(floors, file);
            std::ifstream in(entry.path());
            std::string line;
            std::smatch m;
            while (std::getline(in, line)) {
                if (!std::regex_search(line, m, include)) continue;
                const std::string included = m[1].str();
                if (included.rfind("tests/support/", 0) == 0) continue;  // shared by every test folder
                const int theirs = floorOf(floors, included);
                if (own >= 0 && theirs > own) found.push_back(file + " includes " + included);
            }
        }
    }
    return found;
}

TEST(Layers, NoIncludeRunsBackUp) {
    const std::vector<std::string> found = upwardIncludes(SRFS_SOURCE_DIR);
    EXPECT_TRUE(found.empty()) << [&] {
        std::string all;
        for (const std::string& f : found) all += f + "\n";
        return all;
    }();
}

TEST(Layers, FloorsAreReadInOrder) {
    const std::map<std::string, int> floors = readFloors(fs::path(SRFS_SOURCE_DIR) / "cmake" / "floors.txt");
    EXPECT_LT(floors.at("host"), floors.at("state"));
    EXPECT_LT(floors.at("state"), floors.at("trace"));
    EXPECT_LT(floors.at("trace"), floors.at("output"));
    EXPECT_EQ(floors.at("denominators"), floors.at("withholding"));
    EXPECT_LT(floors.at("withholding"), floors.at("policy"));
    EXPECT_LT(floors.at("policy"), floors.at("run"));
    EXPECT_LT(floors.at("run"), floors.at("cli"));
}

// A small tree: what the check reports and what it lets pass.
TEST(Layers, TheCheckFindsAnIncludeOfAHigherFloor) {
    const fs::path root = fs::temp_directory_path() / ("srfs1-layers-" + std::to_string(::getpid()));
    fs::remove_all(root);
    const auto write = [&](const std::string& path, const std::string& text) {
        fs::create_directories((root / path).parent_path());
        std::ofstream(root / path) << text;
    };
    write("cmake/floors.txt", "# lowest first\nhost: host\nstate: state\nrules: income deductions\nrun: run\n");
    write("host/context.h", "#pragma once\n");
    write("state/run_state.h", "#include \"host/context.h\"\n#include <vector>\n");
    write("state/bad.cpp", "#include \"state/run_state.h\"\n  #  include \"run/frame.h\"\n");
    write("income/income.h", "#include \"state/run_state.h\"\n");
    write("deductions/pension.cpp", "#include \"income/income.h\"\n");  // same floor
    write("run/frame.h", "#include \"deductions/deductions.h\"\n#include \"srfs1_version.h\"\n");
    write("tests/support/fixture.h", "#include \"state/run_state.h\"\n");
    write("tests/host/test_db.cpp", "#include \"tests/support/fixture.h\"\n#include \"income/income.h\"\n");
    write("tests/run/test_frame.cpp", "#include \"run/frame.h\"\n#include \"tests/host/x.h\"\n");
    std::vector<std::string> found = upwardIncludes(root);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"state/bad.cpp includes run/frame.h",
                                               "tests/host/test_db.cpp includes income/income.h"}));
    fs::remove_all(root);
}

}  // namespace
