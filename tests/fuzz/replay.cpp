// Runs a fuzz target's checks over stored inputs without libFuzzer, so the
// seeds and every input that once broke a target run with the ordinary tests
// and any compiler. Each argument is a file or a directory whose files are fed
// to LLVMFuzzerTestOneInput one by one, in name order; a broken invariant
// aborts inside the target, which fails the run.
//   fuzz_<target>_corpus <file-or-directory>...
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size);
// Only the targets that set something up once define it.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

namespace {

namespace fs = std::filesystem;

bool runFile(const fs::path &Path)
{
    std::ifstream In(Path, std::ios::binary);
    if (!In) {
        std::fprintf(stderr, "replay: cannot read %s\n", Path.c_str());
        return false;
    }
    // A buffer of exactly the input's size, as libFuzzer hands it over, so an
    // overread shows up under AddressSanitizer.
    std::vector<uint8_t> Input{std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
    LLVMFuzzerTestOneInput(Input.data(), Input.size());
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <file-or-directory>...\n", argv[0]);
        return 2;
    }
    const std::vector<fs::path> Arguments(argv + 1, argv + argc);
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);

    size_t Count = 0;
    for (const fs::path &Argument : Arguments) {
        std::vector<fs::path> Files;
        std::error_code Error;
        if (fs::is_directory(Argument, Error)) {
            for (const fs::directory_entry &Entry : fs::directory_iterator(Argument, Error))
                if (Entry.is_regular_file())
                    Files.push_back(Entry.path());
            std::sort(Files.begin(), Files.end());
        } else {
            Files.push_back(Argument);
        }
        if (Error) {
            std::fprintf(stderr, "replay: cannot list %s: %s\n", Argument.c_str(), Error.message().c_str());
            return 1;
        }
        for (const fs::path &File : Files) {
            std::fprintf(stderr, "replay: %s\n", File.c_str());
            if (!runFile(File))
                return 1;
            ++Count;
        }
    }
    if (Count == 0) {
        // An empty or mistyped corpus path must not pass as a clean run.
        std::fprintf(stderr, "replay: no input found\n");
        return 1;
    }
    std::fprintf(stderr, "replay: %zu inputs, no invariant broken\n", Count);
    return 0;
}
