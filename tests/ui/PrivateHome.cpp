#include "PrivateHome.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

// Made during static initialisation, so before main() and before Qt reads the environment.
class TPrivateHome {
public:
    TPrivateHome() {
        std::error_code error;
        std::string pattern =
            (std::filesystem::temp_directory_path(error) / "ftpquay-test-home-XXXXXX").string();
        if (error || ::mkdtemp(pattern.data()) == nullptr)
            std::abort(); // running on would write into the real home
        FPath = pattern;
        const struct {
            const char* Variable;
            const char* Folder;
        } Folders[] = {{"HOME", ""},
                       {"XDG_CONFIG_HOME", "/.config"},
                       {"XDG_CACHE_HOME", "/.cache"},
                       {"XDG_DATA_HOME", "/.local/share"},
                       {"XDG_STATE_HOME", "/.local/state"},
                       {"XDG_RUNTIME_DIR", "/.runtime"}};
        for (const auto& Entry : Folders) {
            const std::string Folder = FPath + Entry.Folder;
            std::filesystem::create_directories(Folder, error);
            ::setenv(Entry.Variable, Folder.c_str(), 1);
        }
        // Without a runtime folder of its own, every test process would share /tmp/runtime-<user>,
        // where the keyring daemon puts its control socket: two tests at once then reach each other's
        // keyring. Qt and the daemon want it private to the user.
        std::filesystem::permissions(FPath + "/.runtime", std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace, error);
    }
    ~TPrivateHome() {
        std::error_code error;
        std::filesystem::remove_all(FPath, error);
    }

    std::string FPath;
};

TPrivateHome& Home() {
    static TPrivateHome Instance;
    return Instance;
}

// Forces the folder into being at start-up even in a test that never asks for its path.
const TPrivateHome& MadeAtStart = Home();

} // namespace

QString PrivateHomePath() {
    return QString::fromStdString(Home().FPath);
}
