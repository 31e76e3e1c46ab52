// ftpbench: measures the FTP engine against a server, headless. It logs in once, repeats one download,
// upload or listing, prints each run's bytes, milliseconds and MB/s and the median, and exits non-zero
// when an operation fails or a transferred file does not match. bench/README.md has the details.
#include "BenchOptions.h"
#include "BenchRunner.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(BenchUsage(), stdout);
            return EXIT_SUCCESS;
        }
    }
    QByteArray error;
    const std::optional<TBenchOptions> options = ParseBenchOptions(argc, argv, error);
    if (!options) {
        std::fprintf(stderr, "ftpbench: %s\n%s", error.constData(), BenchUsage());
        return 2;
    }
    QCoreApplication app(argc, argv);
    TBenchRunner runner(*options);
    return runner.Run();
}
