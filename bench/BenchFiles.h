// The file peers of the benchmarks at their best: a file read whole with
// read(), bytes written as the platform's save writes them (a new file,
// fsync, rename, fsync of the folder), and simdjson's DOM parse of a file
// where the library was found. POSIX only, as the benchmarks are built
// natively only.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>

#if defined(VORN_HAVE_SIMDJSON)
#include <simdjson.h>
#endif

namespace vorn::bench {

inline std::string ReadWhole(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open " + path.string());
    struct stat st {};
    std::string bytes;
    if (::fstat(fd, &st) == 0) bytes.resize(std::size_t(st.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += std::size_t(n);
    }
    ::close(fd);
    if (done != bytes.size()) throw std::runtime_error("cannot read " + path.string());
    return bytes;
}

// The folder is synced so that the rename lasts, as the save does. A caller
// timing it removes the previous copy first, outside the time: freeing a
// large file's blocks is no part of writing one, and the save frees the file
// it replaces after it has returned.
inline void WriteDurably(const std::filesystem::path& target, const std::string& bytes) {
    const std::filesystem::path temp = target.string() + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) throw std::runtime_error("cannot create " + temp.string());
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += std::size_t(n);
    }
    const bool ok = done == bytes.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || ::rename(temp.c_str(), target.c_str()) != 0) throw std::runtime_error("cannot write " + temp.string());
    const int folder = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
}

#if defined(VORN_HAVE_SIMDJSON)
inline constexpr bool kHaveSimdjson = true;
// The file read whole and parsed into simdjson's DOM by a parser kept from
// one call to the next, as a program that loads many files would keep it.
// False when it does not parse.
inline bool SimdjsonParse(simdjson::dom::parser& parser, const std::filesystem::path& path) {
    const simdjson::padded_string text(ReadWhole(path));
    simdjson::dom::element doc;
    return parser.parse(text).get(doc) == simdjson::SUCCESS;
}
#else
inline constexpr bool kHaveSimdjson = false;
#endif

// Said under a summary whose simdjson column is empty.
inline constexpr const char* kNoSimdjson =
    "simdjson was not found when configuring (Debian package libsimdjson-dev): no DOM parse to set load against";

}  // namespace vorn::bench
