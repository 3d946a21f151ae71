// SPDX-License-Identifier: BSD-2-Clause
// Runs a fuzz target's entry point over files and folders of inputs, as
// libFuzzer does when it is given files: in builds without libFuzzer the seed
// corpus and the saved findings of a target become a test.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const * data, std::size_t size);

namespace {

void replay(std::filesystem::path const & file)
{
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Say which input runs, so that a crash names it.
    std::fprintf(stderr, "replay %s (%zu bytes)\n", file.c_str(), bytes.size());
    LLVMFuzzerTestOneInput(reinterpret_cast<std::uint8_t const *>(bytes.data()), bytes.size());
}

} // namespace

int main(int argc, char ** argv)
{
    std::size_t count = 0;
    for (int i = 1; i < argc; ++i) {
        std::filesystem::path const arg(argv[i]);
        if (!std::filesystem::is_directory(arg)) {
            replay(arg);
            ++count;
            continue;
        }
        std::vector<std::filesystem::path> files;
        for (auto const & entry : std::filesystem::directory_iterator(arg))
            if (entry.is_regular_file())
                files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        for (auto const & f : files)
            replay(f);
        count += files.size();
    }
    std::printf("replayed %zu inputs\n", count);
    return count ? 0 : 1;
}
