// Stands in for the launcher's installer: writes the arguments it was started with, one a line, to
// the file that ORV_FIXTURE_RECORD names.
#include <cstdlib>
#include <fstream>

int main(int argc, char** argv) {
    const char* record = std::getenv("ORV_FIXTURE_RECORD");
    if (!record) return 2;
    std::ofstream out(record, std::ios::trunc);
    for (int i = 0; i < argc; ++i) out << argv[i] << '\n';
    return out ? 0 : 1;
}
